import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatProgressBar } from '@angular/material/progress-bar';
import { By } from '@angular/platform-browser';

import { DialogService } from '../../../services/dialogs/dialog.service';
import { InstallStatus } from '../../../services/install-status';
import { InstallDialogComponent } from '../install-dialog/install-dialog';
import { pkg, statusWith } from '../install-status.fixture';
import { InstallBarComponent } from './install-bar';

describe('InstallBarComponent', () => {
  let fixture: ComponentFixture<InstallBarComponent>;
  const dialog = { open: vi.fn() };

  beforeEach(() => {
    dialog.open.mockClear();
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: DialogService, useValue: dialog },
      ],
    });
    fixture = TestBed.createComponent(InstallBarComponent);
  });

  async function show(status: InstallStatus): Promise<void> {
    fixture.componentRef.setInput('installStatus', status);
    await fixture.whenStable();
    fixture.detectChanges();
  }

  function text(selector: string): string {
    return (fixture.nativeElement as HTMLElement).querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
  }

  function bar(): MatProgressBar {
    return fixture.debugElement.query(By.directive(MatProgressBar)).componentInstance as MatProgressBar;
  }

  it.each([
    ['before the package list is known', statusWith([], 'Building package list'), 'Downloading', '0.00 %', 'indeterminate'],
    ['while downloading', statusWith([pkg(0, 400, 170), pkg(1, 400, 0)]), 'Downloading', '21.25 %', 'determinate'],
    [
      'with every package in the cache',
      statusWith([pkg(0, 100, 100, 'Downloaded'), pkg(1, 300, 300, 'Downloaded')], 'Installing packages'),
      'Installing',
      '0.00 %',
      'indeterminate',
    ],
    [
      'once a package is installed',
      statusWith([pkg(0, 100, 100, 'Installed'), pkg(1, 300, 300, 'Installing')], 'Installing packages'),
      'Installing',
      '25.00 %',
      'determinate',
    ],
    [
      'with everything installed',
      statusWith([pkg(0, 100, 100, 'Installed')], 'Finishing install'),
      'Installing',
      '100.00 %',
      'indeterminate',
    ],
  ])('%s shows "%s", %s and a bar that is %s', async (_case, status, phase, percentage, mode) => {
    await show(status);
    expect(text('.install-label')).toBe(`${phase}: Firestorm v1.3.0.0`);
    expect(text('.install-percentage')).toBe(percentage);
    expect(bar().mode).toBe(mode);
  });

  it('follows every change of the install status', async () => {
    await show(statusWith([pkg(0, 1000, 0)]));
    await show(statusWith([pkg(0, 1000, 500)]));
    expect(text('.install-percentage')).toBe('50.00 %');
    expect(bar().value).toBe(50);
  });

  it('opens the install details with "Show Details"', async () => {
    await show(statusWith([]));
    const button = (fixture.nativeElement as HTMLElement).querySelector('button')!;
    expect(button.textContent?.trim()).toBe('Show Details');
    button.click();
    expect(dialog.open).toHaveBeenCalledExactlyOnceWith(InstallDialogComponent);
  });
});
