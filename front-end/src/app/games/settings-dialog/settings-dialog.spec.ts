import { OverlayContainer } from '@angular/cdk/overlay';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { firstValueFrom } from 'rxjs';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

import { GamePathsFile } from '../../install/game-files/game-paths-file';
import { ChannelRecord } from '../../services/catalogue-records';
import { channelOf, gameOf } from '../../services/catalogue-records.testing';
import { DialogService } from '../../services/dialogs/dialog.service';
import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { CvfStore } from '../cvf-store';
import { ScreenMode } from './screen-mode';
import { SettingsDialogComponent, SettingsDialogData, SettingsDialogResult } from './settings-dialog';

const INSTALL = '/B/games/vale/live';
const CFG = '/home/user/Documents/Corvane/games/vale-live/engine.cfg';
const RENDER_KEY = 'Corvane\\games\\vale-live\\Render';

const valeGame = (type = 'crv-game') => gameOf('vale', { name: 'Vale', type });

const installedChannel = (fields: Partial<ChannelRecord> = {}) => channelOf({ installedVersion: '1.0.0.0', ...fields });

describe('SettingsDialogComponent', () => {
  let platform: FakePlatform;
  let dialogRef: { close: ReturnType<typeof vi.fn>; disableClose: boolean };
  let modes: number[][];
  let registry: { basePath: string; keyName: string; value: unknown }[];
  let failingValue: string | null;

  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('gameInstallBasePath', '/B');
    platform = new FakePlatform();
    platform.addFile(`${INSTALL}/Data/paths.ini`, GamePathsFile.build('vale', 'live'));
    platform.monitor = { name: 'M', size: { width: 2560, height: 1440 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
    modes = [
      [800, 600],
      [1024, 768],
      [1920, 1080],
      [2560, 1440],
    ];
    platform.commands.set('get_screen_resolutions', () => modes);
    registry = [];
    failingValue = null;
    platform.commands.set('set_registry_value', (args) => {
      if (args['keyName'] === failingValue) throw 'Failed to set registry value: Access is denied. (os error 5)';
      registry.push(args as (typeof registry)[number]);
      return null;
    });
    dialogRef = { close: vi.fn(), disableClose: false };
  });

  afterEach(() => {
    TestBed.inject(OverlayContainer).ngOnDestroy();
  });

  async function settle(fixture: ComponentFixture<unknown>): Promise<void> {
    for (let i = 0; i < 4; i += 1) {
      fixture.detectChanges();
      await new Promise((resolve) => setTimeout(resolve));
      await fixture.whenStable();
    }
    fixture.detectChanges();
  }

  async function open(game = valeGame(), channel = installedChannel()): Promise<ComponentFixture<SettingsDialogComponent>> {
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: platform },
        { provide: MAT_DIALOG_DATA, useValue: { game, channel } },
        { provide: MatDialogRef, useValue: dialogRef },
      ],
    });
    const fixture = TestBed.createComponent(SettingsDialogComponent);
    await settle(fixture);
    return fixture;
  }

  async function clickOk(fixture: ComponentFixture<SettingsDialogComponent>): Promise<void> {
    button(fixture, 'OK').click();
    await settle(fixture);
  }

  const element = (fixture: ComponentFixture<unknown>) => fixture.nativeElement as HTMLElement;
  const texts = (root: ParentNode, selector: string) => Array.from(root.querySelectorAll(selector)).map((node) => node.textContent?.trim());
  const shownValues = (fixture: ComponentFixture<unknown>) => texts(element(fixture), '.mat-mdc-select-value');
  const button = (fixture: ComponentFixture<unknown>, label: string) =>
    Array.from(element(fixture).querySelectorAll<HTMLButtonElement>('mat-dialog-actions button')).find(
      (b) => b.textContent?.trim() === label,
    )!;
  const writes = () => platform.callsNamed('fs.write_file');
  const registryWrites = () => registry.map((entry) => [entry.basePath, entry.keyName, entry.value]);

  it("shows a new install's engine.cfg: the monitor's resolution, borderless, vertical sync on", async () => {
    const fixture = await open();

    expect(platform.fileText(CFG)).toBe('Render : \n{\nWidth = 2560;\nHeight = 1440;\nFullscreenMode = 2;\nDisableVSync = false;\n};\n');
    expect(texts(element(fixture), '[mat-dialog-title]')).toEqual(['Settings']);
    expect(texts(element(fixture), 'mat-label')).toEqual(['Resolution', 'Screen Mode']);
    expect(shownValues(fixture)).toEqual(['2560 x 1440', 'Borderless Windowed']);
    const checkbox = element(fixture).querySelector('mat-checkbox');
    expect(checkbox?.textContent?.trim()).toBe('Enable VSync');
    expect(checkbox?.querySelector('input')?.checked).toBe(true);
    expect(checkbox?.classList).toContain('mat-primary');
    expect(element(fixture).querySelector('app-cvf-settings')).toBeNull();
    expect(texts(element(fixture), 'mat-dialog-actions button')).toEqual(['Cancel', 'OK']);
    expect(button(fixture, 'Cancel').tabIndex).toBe(-1);
    expect(button(fixture, 'OK').classList).toContain('mat-primary');
    expect(button(fixture, 'OK').disabled).toBe(false);
    expect(dialogRef.close).not.toHaveBeenCalled();
  });

  it('lists the resolutions in order as "width x height" and the screen modes', async () => {
    const fixture = await open();
    const [resolutionSelect, modeSelect] = Array.from(element(fixture).querySelectorAll<HTMLElement>('.mat-mdc-select-trigger'));
    const overlay = TestBed.inject(OverlayContainer).getContainerElement();

    resolutionSelect.click();
    await settle(fixture);
    expect(texts(overlay, 'mat-option')).toEqual(['800 x 600', '1024 x 768', '1920 x 1080', '2560 x 1440']);
    expect(texts(overlay, 'mat-option[aria-selected="true"]')).toEqual(['2560 x 1440']);
    overlay.querySelectorAll<HTMLElement>('mat-option')[2].click();
    await settle(fixture);
    expect(fixture.componentInstance.resolution.value).toEqual({ width: 1920, height: 1080 });

    modeSelect.click();
    await settle(fixture);
    expect(texts(overlay, 'mat-option')).toEqual(['Windowed', 'Fullscreen', 'Borderless Windowed']);
    Array.from(overlay.querySelectorAll<HTMLElement>('mat-option'))
      .find((option) => option.textContent?.trim() === 'Fullscreen')!
      .click();
    await settle(fixture);
    expect(fixture.componentInstance.screenMode.value).toBe(ScreenMode.FULLSCREEN);
    expect(shownValues(fixture)).toEqual(['1920 x 1080', 'Fullscreen']);
  });

  it('offers only resolutions within the height limit of the channel', async () => {
    modes = [
      [1920, 1080],
      [2560, 1440],
    ];
    const fixture = await open(valeGame(), installedChannel({ 'render-height-limit': 1080 }));
    expect(fixture.componentInstance.resolutions()).toEqual([{ width: 1920, height: 1080 }]);
  });

  it('keeps a resolution of engine.cfg that the display no longer offers, shown as no entry, and writes it back', async () => {
    platform.addFile(CFG, 'Width = 1366;\nHeight = 700;\n');
    const fixture = await open();
    expect(shownValues(fixture)[0]).toBe('');
    expect(fixture.componentInstance.resolution.value).toEqual({ width: 1366, height: 700 });
    await clickOk(fixture);
    expect(platform.fileText(CFG)).toBe('Width = 1366;\nHeight = 700;\n');
    expect(registryWrites().slice(0, 2)).toEqual([
      [RENDER_KEY, 'RenderDeviceWidth', 1366],
      [RENDER_KEY, 'RenderDeviceHeight', 700],
    ]);
  });

  it('keeps the initial values for what engine.cfg lacks and adds no parameter on save', async () => {
    platform.addFile(CFG, 'Render : \n{\nWidth = 1280;\n};\n');
    const fixture = await open();
    const dialog = fixture.componentInstance;
    expect(dialog.resolution.value).toEqual({ width: 1024, height: 768 });
    expect(dialog.screenMode.value).toBe(ScreenMode.WINDOWED);
    expect(dialog.enableVSync.value).toBe(true);

    await clickOk(fixture);
    expect(platform.fileText(CFG)).toBe('Render : \n{\nWidth = 1024;\n};\n');
    expect(registryWrites()).toEqual([
      [RENDER_KEY, 'RenderDeviceWidth', 1024],
      [RENDER_KEY, 'RenderDeviceHeight', 768],
      [RENDER_KEY, 'RenderDeviceWindowed', 1],
      [RENDER_KEY, 'RenderDeviceForceVSync', 1],
    ]);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({ isSuccess: 1 });
  });

  it('reads upper-case TRUE as vertical sync on and an unknown screen mode as windowed, and writes both back', async () => {
    platform.addFile(CFG, 'Width = 800;\nHeight = 600;\nFullscreenMode = 3;\nDisableVSync = TRUE;\n');
    const fixture = await open();
    expect(shownValues(fixture)).toEqual(['800 x 600', 'Windowed']);
    expect(element(fixture).querySelector<HTMLInputElement>('mat-checkbox input')?.checked).toBe(true);
    await clickOk(fixture);
    expect(platform.fileText(CFG)).toBe('Width = 800;\nHeight = 600;\nFullscreenMode = 0;\nDisableVSync = false;\n');
  });

  it.each([
    [ScreenMode.WINDOWED, true, 0, 1, 'false', 1],
    [ScreenMode.FULLSCREEN, true, 1, 0, 'false', 1],
    [ScreenMode.BORDERLESS_WINDOWED, false, 2, 0, 'true', 0],
  ])(
    'saves screen mode %s with vertical sync %s as FullscreenMode %s, RenderDeviceWindowed %s, DisableVSync %s, RenderDeviceForceVSync %s',
    async (mode, vsync, fullscreenMode, windowed, disableVSync, forceVSync) => {
      const fixture = await open();
      fixture.componentInstance.resolution.setValue({ width: 1920, height: 1080 });
      fixture.componentInstance.screenMode.setValue(mode);
      fixture.componentInstance.enableVSync.setValue(vsync);
      await clickOk(fixture);

      expect(platform.fileText(CFG)).toBe(
        `Render : \n{\nWidth = 1920;\nHeight = 1080;\nFullscreenMode = ${fullscreenMode};\nDisableVSync = ${disableVSync};\n};\n`,
      );
      expect(registryWrites()).toEqual([
        [RENDER_KEY, 'RenderDeviceWidth', 1920],
        [RENDER_KEY, 'RenderDeviceHeight', 1080],
        [RENDER_KEY, 'RenderDeviceWindowed', windowed],
        [RENDER_KEY, 'RenderDeviceForceVSync', forceVSync],
      ]);
      expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({ isSuccess: 1 });
    },
  );

  it('writes the registry under the channel override', async () => {
    const fixture = await open(valeGame(), installedChannel({ 'registry-override': 'Corvane\\Special' }));
    await clickOk(fixture);
    expect(registryWrites().map(([base]) => base)).toEqual(Array(4).fill('Corvane\\Special\\Render'));
  });

  describe('when preparing fails', () => {
    it.each([
      [
        'no resolution passes the height limit',
        () => installedChannel({ 'render-height-limit': 'abc' }),
        null,
        'Error: No resolutions supported!',
      ],
      ['the display reports no resolution', () => ((modes = []), installedChannel()), null, 'Error: No resolutions supported!'],
      [
        'paths.ini names no documents folder',
        () => installedChannel(),
        'RegBase=Corvane\nRegClient=x\n',
        'Error: Failed to read engine config file: Error: Invalid paths.ini provided',
      ],
    ])('closes at once with -1 when %s', async (_case, channel, pathsIni, message) => {
      if (pathsIni !== null) platform.addFile(`${INSTALL}/Data/paths.ini`, pathsIni);
      await open(valeGame(), channel());
      expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({ isSuccess: -1, message });
      expect(registry).toEqual([]);
    });

    it('closes only once when both reads fail', async () => {
      modes = [];
      platform.addFile(`${INSTALL}/Data/paths.ini`, '');
      await open();
      expect(dialogRef.close).toHaveBeenCalledTimes(1);
      expect(dialogRef.close.mock.calls[0][0].isSuccess).toBe(-1);
    });
  });

  it('keeps OK disabled until engine.cfg and the resolutions are read', async () => {
    let answer!: (value: number[][]) => void;
    platform.commands.set('get_screen_resolutions', () => new Promise((resolve) => (answer = resolve)));
    const fixture = await open();
    expect(button(fixture, 'OK').disabled).toBe(true);
    await fixture.componentInstance.onOKClicked();
    expect(writes()).toHaveLength(1); // only the default file of the first read

    answer(modes);
    await settle(fixture);
    expect(button(fixture, 'OK').disabled).toBe(false);
  });

  it('stops at the failing registry write and reports its text, keeping what was written', async () => {
    failingValue = 'RenderDeviceHeight';
    const fixture = await open();
    fixture.componentInstance.resolution.setValue({ width: 1920, height: 1080 });
    await clickOk(fixture);

    expect(platform.fileText(CFG)).toContain('Width = 1920;');
    expect(registryWrites()).toEqual([[RENDER_KEY, 'RenderDeviceWidth', 1920]]);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({
      isSuccess: 0,
      message: 'Failed to set registry value: Access is denied. (os error 5)',
    });
  });

  it('reports a failure that is no command text with an empty message', async () => {
    const fixture = await open();
    // The documents folder is still known, but the registry base is not.
    platform.addFile(`${INSTALL}/Data/paths.ini`, 'FileBase=Corvane\nFileClient=games\\vale-live\n');
    await clickOk(fixture);
    expect(platform.fileText(CFG)).toContain('Width = 2560;');
    expect(registry).toEqual([]);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({ isSuccess: 0, message: '' });
  });

  it('reports the text of a failed engine.cfg write and writes no registry value', async () => {
    const fixture = await open();
    await platform.fs.remove(CFG);
    platform.addFolder(CFG);
    await clickOk(fixture);
    expect(registry).toEqual([]);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({
      isSuccess: 0,
      message: `failed to create file '${CFG}': Is a directory (os error 21)`,
    });
  });

  it('keeps Cancel inactive like OK while saving, so that a failed save is shown', async () => {
    let fail!: () => void;
    platform.commands.set(
      'set_registry_value',
      () => new Promise((_resolve, reject) => (fail = () => reject('Failed to set registry value: Access is denied. (os error 5)'))),
    );
    const fixture = await open();
    button(fixture, 'OK').click();
    await settle(fixture);

    expect(button(fixture, 'OK').disabled).toBe(true);
    expect(button(fixture, 'Cancel').disabled).toBe(true);
    button(fixture, 'Cancel').click();
    expect(dialogRef.close).not.toHaveBeenCalled();

    fail();
    await settle(fixture);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({
      isSuccess: 0,
      message: 'Failed to set registry value: Access is denied. (os error 5)',
    });
  });

  it('closes without a result and writes nothing on Cancel', async () => {
    platform.addFile(CFG, 'Width = 1280;\nHeight = 720;\n');
    const fixture = await open();
    fixture.componentInstance.resolution.setValue({ width: 1920, height: 1080 });
    button(fixture, 'Cancel').click();
    await settle(fixture);
    expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith();
    expect(writes()).toEqual([]);
    expect(registry).toEqual([]);
    expect(platform.fileText(CFG)).toBe('Width = 1280;\nHeight = 720;\n');
  });

  describe('for a game with render distances', () => {
    beforeEach(() => {
      for (const name of ['game300.exe', 'game750.exe', 'game1000.exe']) platform.addFile(`${INSTALL}/${name}`, 'MZ');
    });

    it('shows the render distance 16 px below the check box and stores the choice after the other writes', async () => {
      const fixture = await open(valeGame('crv-game-cvf'));
      const cvf = element(fixture).querySelector<HTMLElement>('app-cvf-settings');
      expect(cvf).not.toBeNull();
      expect(getComputedStyle(cvf!).marginTop).toBe('16px');
      expect(texts(element(fixture), 'mat-label')).toEqual(['Resolution', 'Screen Mode', 'Render Distance']);
      expect(shownValues(fixture)[2]).toBe('750');

      fixture.componentInstance.cvfSettingsComponent()!.renderDistance.setValue(1000);
      await clickOk(fixture);
      expect(registry).toHaveLength(4);
      expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(1000);
      expect(localStorage.getItem('_cvf_renderDistance')).toBe('1000');
      expect(dialogRef.close).toHaveBeenCalledExactlyOnceWith({ isSuccess: 1 });
    });

    it('keeps the stored render distance when saving fails', async () => {
      failingValue = 'RenderDeviceForceVSync';
      const fixture = await open(valeGame('crv-game-cvf'));
      fixture.componentInstance.cvfSettingsComponent()!.renderDistance.setValue(300);
      await clickOk(fixture);
      expect(TestBed.inject(CvfStore).cvfRenderdistance()).toBe(750);
      expect(localStorage.getItem('_cvf_renderDistance')).toBeNull();
    });
  });

  describe('opened through the dialog service', () => {
    async function openDialog() {
      TestBed.configureTestingModule({
        providers: [
          { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
          { provide: PLATFORM, useValue: platform },
        ],
      });
      const ref = TestBed.inject(DialogService).open<SettingsDialogComponent, SettingsDialogData, SettingsDialogResult>(
        SettingsDialogComponent,
        { data: { game: valeGame(), channel: installedChannel() } },
      );
      await firstValueFrom(ref.afterOpened());
      for (let i = 0; i < 4; i += 1) {
        await new Promise((resolve) => setTimeout(resolve));
        TestBed.tick();
      }
      const pane = TestBed.inject(OverlayContainer).getContainerElement().querySelector<HTMLElement>('app-settings-dialog')!;
      return { ref, pane };
    }

    it('closes with the saved result on OK', async () => {
      const { ref, pane } = await openDialog();
      const closed = firstValueFrom(ref.afterClosed());
      Array.from(pane.querySelectorAll<HTMLButtonElement>('button'))
        .find((b) => b.textContent?.trim() === 'OK')!
        .click();
      expect(await closed).toEqual({ isSuccess: 1 });
      expect(registry).toHaveLength(4);
    });

    it('closes without a result and writes nothing on Escape', async () => {
      const { ref, pane } = await openDialog();
      const closed = firstValueFrom(ref.afterClosed());
      pane.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
      expect(await closed).toBeUndefined();
      expect(writes()).toHaveLength(1); // the default file written when it was opened
      expect(registry).toEqual([]);
    });
  });
});
