import { TestBed } from '@angular/core/testing';

import { channelOf, gameOf } from '../../../services/catalogue-records.testing';
import { PLATFORM } from '../../../services/platform';
import { FakePlatform } from '../../../services/platform.fake';
import { CvfStore } from '../../cvf-store';
import { CvfSettingsComponent, renderDistancesOf } from './cvf-settings';

const GAME = gameOf('front', { name: 'Front', type: 'crv-game-cvf' });
const CHANNEL = channelOf({ installedVersion: '1.0.0.0' });
const FOLDER = '/B/games/front/live';

describe('renderDistancesOf', () => {
  it.each([
    [
      ['game1000.exe', 'game300.exe', 'game750.exe'],
      [300, 750, 1000],
    ],
    [
      ['game750.exe', 'game.exe', 'Game750.exe'],
      [0, 750, 750],
    ],
    [[], []],
  ])('turns %j into %j', (names, distances) => {
    expect(renderDistancesOf(names)).toEqual(distances);
  });
});

describe('CvfSettingsComponent', () => {
  let platform: FakePlatform;

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('gameInstallBasePath', '/B');
    platform = new FakePlatform();
    TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
  });

  async function create() {
    const fixture = TestBed.createComponent(CvfSettingsComponent);
    fixture.componentRef.setInput('game', GAME);
    fixture.componentRef.setInput('channel', CHANNEL);
    for (let i = 0; i < 3; i += 1) {
      fixture.detectChanges();
      await new Promise((resolve) => setTimeout(resolve));
      await fixture.whenStable();
    }
    fixture.detectChanges();
    return fixture;
  }

  it('offers the distances of the executables in the install folder, the stored one chosen', async () => {
    for (const name of ['game1000.exe', 'game300.exe', 'game750.exe', 'readme.txt', 'game750.exe.bak']) {
      platform.addFile(`${FOLDER}/${name}`, 'MZ');
    }
    const fixture = await create();
    expect(fixture.componentInstance.renderDistances()).toEqual([300, 750, 1000]);
    expect(fixture.componentInstance.renderDistance.value).toBe(750);
    expect(fixture.nativeElement.querySelector('mat-label')?.textContent?.trim()).toBe('Render Distance');
    expect(fixture.nativeElement.querySelector('.mat-mdc-select-value')?.textContent?.trim()).toBe('750');
  });

  it('stores the chosen distance on save', async () => {
    platform.addFile(`${FOLDER}/game300.exe`, 'MZ');
    const fixture = await create();
    fixture.componentInstance.renderDistance.setValue(300);
    fixture.componentInstance.saveSettings();
    expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(300);
    expect(localStorage.getItem('_cvf_renderDistance')).toBe('300');
  });

  it('keeps a stored distance that no executable offers and stores it again', async () => {
    localStorage.setItem('_cvf_renderDistance', '500');
    platform.addFile(`${FOLDER}/game300.exe`, 'MZ');
    const fixture = await create();
    expect(fixture.nativeElement.querySelector('.mat-mdc-select-value')?.textContent?.trim()).toBe('');
    localStorage.clear();
    fixture.componentInstance.saveSettings();
    expect(localStorage.getItem('_cvf_renderDistance')).toBe('500');
  });

  it('offers nothing when the install folder cannot be listed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const fixture = await create();
    expect(fixture.componentInstance.renderDistances()).toEqual([]);
    vi.restoreAllMocks();
  });
});
