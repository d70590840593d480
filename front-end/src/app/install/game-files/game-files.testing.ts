import { TestBed } from '@angular/core/testing';

import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';

/** The fake platform's local-data folder, the default install base. */
export const LOCAL = '/home/user/.local/share/com.corvane.launcher';
export const DOCS = '/home/user/Documents';

/** A fake platform behind the game-file services, with no install base stored. */
export function setUpGameFiles(): FakePlatform {
  localStorage.clear();
  const platform = new FakePlatform();
  TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
  return platform;
}
