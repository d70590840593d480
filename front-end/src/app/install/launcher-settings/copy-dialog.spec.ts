import { TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { CopyDialogComponent } from './copy-dialog';

describe('CopyDialogComponent', () => {
  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: PLATFORM, useValue: new FakePlatform() },
        { provide: MAT_DIALOG_DATA, useValue: null },
        { provide: MatDialogRef, useValue: { close: () => undefined } },
      ],
    });
  });

  it('follows the copy status with the file, the percentage and the bar', async () => {
    const store = TestBed.inject(StoreService);
    const fixture = TestBed.createComponent(CopyDialogComponent);
    const element = fixture.nativeElement as HTMLElement;
    await fixture.whenStable();
    fixture.detectChanges();
    expect(element.querySelector('[mat-dialog-title]')?.textContent?.trim()).toBe('Copying files');
    expect(element.querySelector('.copy-status')).toBeNull();

    for (const [progress, shown] of [
      [0, '0.00 %'],
      [200 / 3, '66.67 %'],
      [99.995, '100.00 %'],
      [5.5, '5.50 %'],
    ] as const) {
      store.setCopyStatus({ currentFile: 'terrain.mix', progress });
      await fixture.whenStable();
      fixture.detectChanges();
      expect(element.querySelector('.current-file')?.textContent?.trim()).toBe('terrain.mix');
      expect(element.querySelector('.progress')?.textContent?.trim()).toBe(shown);
      expect(element.querySelector('mat-progress-bar')?.getAttribute('aria-valuenow')).toBe(String(progress));
    }

    store.setCopyStatus(null);
    await fixture.whenStable();
    fixture.detectChanges();
    expect(element.querySelector('.copy-status')).toBeNull();
  });
});
