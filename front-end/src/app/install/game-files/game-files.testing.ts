import { TestBed } from '@angular/core/testing';

import { ApplicationRecord, ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';

/** The fake platform's local-data folder, the default install base. */
export const LOCAL = '/home/user/.local/share/com.corvane.launcher';
export const DOCS = '/home/user/Documents';

export function gameOf(id = 'cvf', category = 'games'): ApplicationRecord {
  return { id, name: id, category, type: 't', channels: [], 'extended-data': [], 'web-links': [] };
}

export function channelOf(fields: Partial<ChannelRecord> = {}): ChannelRecord {
  return { id: 'live', name: 'Live', 'current-version': '1.0.0.0', ...fields };
}

/** A fake platform behind the game-file services, with no install base stored. */
export function setUpGameFiles(): FakePlatform {
  localStorage.clear();
  const platform = new FakePlatform();
  TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
  return platform;
}
