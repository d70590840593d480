import { Injectable, signal } from '@angular/core';

import { readStoredText, writeStoredText } from '../services/local-storage';
import { StorageKey } from '../services/storage-keys';

/** Games of this type ship one executable per render distance. */
export const CVF_GAME_TYPE = 'crv-game-cvf';

const DEFAULT_RENDER_DISTANCE = 750;

/**
 * The render distance the user chose for the games of the "crv-game-cvf"
 * type: one value for the whole launcher, kept across restarts. It decides
 * which of the game's executables starts.
 */
@Injectable({ providedIn: 'root' })
export class CvfStore {
  private readonly renderDistance = signal(DEFAULT_RENDER_DISTANCE);
  readonly cvfRenderdistance = this.renderDistance.asReadonly();

  constructor() {
    this.initData();
  }

  setCvfRenderdistance(value: number): void {
    this.renderDistance.set(value);
    if (!writeStoredText(StorageKey.renderDistance, String(value))) {
      console.warn('The render distance is kept for this session only');
    }
  }

  /** Reads the stored choice; a text that does not start with digits keeps the default. */
  initData(): void {
    const text = readStoredText(StorageKey.renderDistance);
    if (text === null) return;
    const digits = /^\d+/.exec(text);
    if (digits) {
      this.renderDistance.set(Number.parseInt(digits[0], 10));
    } else {
      console.warn(`Ignoring "${StorageKey.renderDistance}" in local storage: it is not a number`);
    }
  }
}
