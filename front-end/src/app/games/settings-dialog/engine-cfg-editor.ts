import { inject } from '@angular/core';
import { defer, from, map, Observable } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { GameConfigService } from '../../install/game-files/game-config.service';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { isScreenMode, ScreenMode } from './screen-mode';

/** The parameters of engine.cfg the settings dialog reads, with the type each reads as. */
export interface EngineCfgParams {
  Width: number;
  Height: number;
  FullscreenMode: ScreenMode;
  DisableVSync: boolean;
}

export type EngineCfgParamName = keyof EngineCfgParams;

/**
 * Edits a game channel's engine.cfg as text, in place: only the values of
 * existing parameters change, so the rest of the file (other sections,
 * comments, layout) stays as the game or the user left it.
 */
export class EngineCfgEditor {
  /** The whole file; empty until `init` has read it. */
  config = '';

  constructor(
    readonly game: ApplicationRecord,
    readonly channel: ChannelRecord,
    private readonly files: GameConfigService = inject(GameConfigService),
  ) {}

  /** Reads engine.cfg, writing the default file first when there is none. */
  init(): Observable<EngineCfgEditor> {
    return defer(() =>
      this.files.readEngineCfg(this.game, this.channel).then(
        (text) => {
          this.config = text;
          return this;
        },
        (failure: unknown) => {
          throw new Error(`Failed to read engine config file: ${errorText(failure)}`);
        },
      ),
    );
  }

  /** The parameter's value, converted; undefined when it is missing or unusable. */
  getParam<N extends EngineCfgParamName>(name: N): EngineCfgParams[N] | undefined;
  getParam(name: string): undefined;
  getParam(name: string): number | boolean | undefined {
    const found = findParam(this.config, name);
    if (!found) return undefined;
    const value = found.value.trim();
    switch (name) {
      case 'Width':
      case 'Height':
        return leadingInteger(value);
      case 'FullscreenMode': {
        const mode = leadingInteger(value);
        return mode !== undefined && isScreenMode(mode) ? mode : undefined;
      }
      case 'DisableVSync':
        return value === 'true';
      default:
        return undefined;
    }
  }

  /** Replaces the value of an existing parameter; a missing one is not added. */
  modify<N extends EngineCfgParamName>(change: { name: N; value: EngineCfgParams[N] }): this {
    const found = findParam(this.config, change.name);
    if (found) {
      this.config = this.config.slice(0, found.valueStart) + String(change.value) + this.config.slice(found.valueEnd);
    }
    return this;
  }

  save(): Observable<void> {
    return defer(() => from(this.files.writeEngineCfg(this.game, this.channel, this.config))).pipe(map(() => undefined));
  }
}

interface FoundParam {
  value: string;
  valueStart: number;
  valueEnd: number;
}

/**
 * The first "name = value;" of the text; the value may span lines. The name
 * must not be the tail of a longer word: a "MaxWidth" line must not be taken
 * for Width, or saving would overwrite the wrong setting.
 */
function findParam(text: string, name: string): FoundParam | undefined {
  // "name", blanks, "=", then everything up to the next ";". Written without
  // two runs that can share blanks, so a file cut short after "=" and a long
  // run of blanks is searched in linear time.
  const pattern = new RegExp(`(?<![A-Za-z0-9_])${escapeRegExp(name)}(\\s*=)([^;]*);`, 'g');
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const rest = match[2];
    if (rest === '') continue;
    // The blanks after "=" belong to the separator, but the value holds at
    // least one character (a value of blanks only is its last blank).
    const blanks = /^\s*/.exec(rest)![0].length;
    const separator = match[1].length + Math.min(blanks, rest.length - 1);
    const valueStart = match.index + name.length + separator;
    const valueEnd = match.index + name.length + match[1].length + rest.length;
    return { value: text.slice(valueStart, valueEnd), valueStart, valueEnd };
  }
  return undefined;
}

/** The integer of an optional sign and the digits the text starts with; unusable when too large to hold exactly. */
function leadingInteger(text: string): number | undefined {
  const digits = /^[+-]?\d+/.exec(text);
  if (!digits) return undefined;
  const value = Number.parseInt(digits[0], 10);
  return Number.isSafeInteger(value) ? value : undefined;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
