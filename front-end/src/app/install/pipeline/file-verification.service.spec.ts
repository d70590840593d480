import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';

import { errorText } from '../../frame/shared/error-text';
import { ChannelRecord } from '../../services/catalogue-records';
import { PLATFORM } from '../../services/platform';
import { FileVerificationService } from './file-verification.service';
import { FakeInstallHost, fixtureGame } from './pipeline-host.fake';

const channel: ChannelRecord = { id: 'live', name: 'Live', 'current-version': '1.1.0.0' };
const game = fixtureGame(channel);

describe('FileVerificationService', () => {
  let host: FakeInstallHost;
  let service: FileVerificationService;

  beforeEach(() => {
    localStorage.clear();
    host = new FakeInstallHost();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: host.platform }] });
    service = TestBed.inject(FileVerificationService);
  });

  it('checks whole manifest names inside a given folder whatever the letter case of its files', async () => {
    host.addCore();
    host.platform.addFile('/games/old/data/TERRAIN.mix', 'mix v1');
    host.platform.addFile('/games/old/ReadMe.txt', 'readme v1');

    await firstValueFrom(service.verifyFiles(['Data/terrain.mix', 'readme.txt'], game, channel, '1.0.0.0', '/games/old'));
    const failure = await firstValueFrom(service.verifyFiles(['Data/sounds.mix'], game, channel, '1.0.0.0', '/games/old')).catch(errorText);

    expect(host.steps().filter((step) => step.startsWith('checksum'))).toEqual([
      'checksum /games/old/data/TERRAIN.mix',
      'checksum /games/old/ReadMe.txt',
    ]);
    expect(failure).toBe(
      "Error: Failed to verify packages: Error: Checksum check for 'Data/sounds.mix' failed: Error: File 'Data/sounds.mix' not found in manifest for version: 1.0.0.0",
    );
  });

  it('checks whole manifest names inside a given folder', async () => {
    host.addCore();
    host.platform.addFile('/games/old/Data/terrain.mix', 'mix v1');
    host.platform.addFile('/games/old/readme.txt', 'changed');

    await firstValueFrom(service.verifyFiles(['Data/terrain.mix'], game, channel, '1.0.0.0', '/games/old'));
    const failure = await firstValueFrom(service.verifyFiles(['readme.txt'], game, channel, '1.0.0.0', '/games/old')).catch(errorText);

    expect(failure).toBe("Error: Failed to verify packages: Error: Checksum check for 'readme.txt' failed!");
    expect(host.platform.fileText('/games/old/readme.txt')).toBe('changed');
  });
});
