import { ChangeDetectionStrategy, Component, inject, signal, viewChild } from '@angular/core';
import { FormControl, ReactiveFormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MatDialogModule } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatSelectModule } from '@angular/material/select';
import { concat, defer, firstValueFrom, from, map, Observable, toArray } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { GameConfigService, Resolution } from '../../install/game-files/game-config.service';
import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { BaseDialog } from '../../services/dialogs/base-dialog';
import { CVF_GAME_TYPE } from '../cvf-store';
import { CvfSettingsComponent } from './cvf-settings/cvf-settings';
import { EngineCfgEditor } from './engine-cfg-editor';
import { ScreenMode } from './screen-mode';

export interface SettingsDialogData {
  game: ApplicationRecord;
  channel: ChannelRecord;
}

/**
 * How the dialog ended: 1 saved, 0 saving failed, -1 the dialog could not be
 * prepared; `message` holds the failure's text. Cancel closes with no result.
 */
export interface SettingsDialogResult {
  isSuccess: 1 | 0 | -1;
  message?: string;
}

/**
 * A game channel's display settings. They are kept twice, because the game
 * reads both: in its engine.cfg and in its registry values.
 */
@Component({
  selector: 'app-settings-dialog',
  imports: [
    ReactiveFormsModule,
    MatDialogModule,
    MatButtonModule,
    MatCheckboxModule,
    MatFormFieldModule,
    MatSelectModule,
    CvfSettingsComponent,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './settings-dialog.html',
  styleUrl: './settings-dialog.scss',
})
export class SettingsDialogComponent extends BaseDialog<SettingsDialogData, SettingsDialogResult> {
  private readonly gameConfig = inject(GameConfigService);

  readonly cfgEditor = new EngineCfgEditor(this.data.game, this.data.channel, this.gameConfig);
  readonly resolutions = signal<Resolution[]>([]);
  readonly resolution = new FormControl<Resolution>({ width: 1024, height: 768 }, { nonNullable: true });
  readonly screenMode = new FormControl<ScreenMode>(ScreenMode.WINDOWED, { nonNullable: true });
  readonly enableVSync = new FormControl<boolean>(true, { nonNullable: true });
  readonly cvfSettingsComponent = viewChild(CvfSettingsComponent);

  /** In the order the select offers them. */
  readonly screenModes: readonly { value: ScreenMode; label: string }[] = [
    { value: ScreenMode.WINDOWED, label: 'Windowed' },
    { value: ScreenMode.FULLSCREEN, label: 'Fullscreen' },
    { value: ScreenMode.BORDERLESS_WINDOWED, label: 'Borderless Windowed' },
  ];
  readonly isCvfGame = this.data.game.type === CVF_GAME_TYPE;
  /**
   * OK waits for both reads: saving the editor's text before engine.cfg was
   * read would empty the file.
   */
  readonly isReady = signal(false);
  readonly isSaving = signal(false);

  private isClosed = false;

  constructor() {
    super();
    let pending = 2;
    const readDone = () => {
      pending -= 1;
      if (pending === 0) this.isReady.set(true);
    };

    this.gameConfig.getAllowedResolutions(this.data.channel).then(
      (resolutions) => {
        this.resolutions.set(resolutions);
        readDone();
      },
      (failure: unknown) => this.closeWith({ isSuccess: -1, message: errorText(failure) }),
    );

    this.cfgEditor.init().subscribe({
      next: (editor) => {
        const width = editor.getParam('Width');
        const height = editor.getParam('Height');
        if (width !== undefined && height !== undefined) this.resolution.setValue({ width, height });
        const mode = editor.getParam('FullscreenMode');
        if (mode !== undefined) this.screenMode.setValue(mode);
        const disableVSync = editor.getParam('DisableVSync');
        if (disableVSync !== undefined) this.enableVSync.setValue(!disableVSync);
        readDone();
      },
      error: (failure: unknown) => this.closeWith({ isSuccess: -1, message: errorText(failure) }),
    });
  }

  compareResolutions(a: Resolution | null, b: Resolution | null): boolean {
    return a?.width === b?.width && a?.height === b?.height;
  }

  /** Writes engine.cfg, then the registry values, then the render distance; the first failure ends it. */
  async onOKClicked(): Promise<void> {
    if (!this.isReady() || this.isSaving()) return;
    this.isSaving.set(true);
    // A dialog dismissed halfway would hide a failure of the writes still running.
    this.dialogRef.disableClose = true;
    try {
      await firstValueFrom(this.saveIntoEngineCfg(), { defaultValue: undefined });
      await firstValueFrom(this.saveIntoRegistry(), { defaultValue: undefined });
      if (this.isCvfGame) this.cvfSettingsComponent()?.saveSettings();
    } catch (failure) {
      // Texts of commands and platform operations name the cause; other failures show no text.
      this.closeWith({ isSuccess: 0, message: typeof failure === 'string' ? failure : '' });
      return;
    }
    this.closeWith({ isSuccess: 1 });
  }

  saveIntoEngineCfg(): Observable<void> {
    return defer(() => {
      const { width, height } = this.resolution.value;
      this.cfgEditor
        .modify({ name: 'Width', value: width })
        .modify({ name: 'Height', value: height })
        .modify({ name: 'FullscreenMode', value: this.screenMode.value })
        .modify({ name: 'DisableVSync', value: !this.enableVSync.value });
      return this.cfgEditor.save();
    });
  }

  saveIntoRegistry(): Observable<void> {
    const write = (name: string, value: () => number) =>
      defer(() => from(this.gameConfig.setGameRegistryValue(this.data.game, this.data.channel, name, value())));
    return concat(
      write('RenderDeviceWidth', () => this.resolution.value.width),
      write('RenderDeviceHeight', () => this.resolution.value.height),
      write('RenderDeviceWindowed', () => (this.screenMode.value === ScreenMode.WINDOWED ? 1 : 0)),
      write('RenderDeviceForceVSync', () => (this.enableVSync.value ? 1 : 0)),
    ).pipe(
      // One answer once all four are written, so that a caller taking the first answer waits for the last write.
      toArray(),
      map(() => undefined),
    );
  }

  private closeWith(result: SettingsDialogResult): void {
    if (this.isClosed) return;
    this.isClosed = true;
    this.dialogRef.close(result);
  }
}
