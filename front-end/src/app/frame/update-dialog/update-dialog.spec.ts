import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

import { DownloadEvent, UpdateOffer } from '../../services/platform';
import { UpdateDialogComponent } from './update-dialog';

/** An offer whose download the test drives: it sends events and settles it. */
function controlledOffer() {
  let send: (event: DownloadEvent) => void = () => undefined;
  let settle: { resolve: () => void; reject: (error: unknown) => void } | undefined;
  const offer: UpdateOffer = {
    available: true,
    currentVersion: '0.1.12',
    version: '1.2.0',
    downloadAndInstall: vi.fn(
      (onEvent?: (event: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          send = (event) => onEvent?.(event);
          settle = { resolve, reject };
        }),
    ),
  };
  return {
    offer,
    send: (event: DownloadEvent) => send(event),
    succeed: () => settle?.resolve(),
    fail: (error: unknown) => settle?.reject(error),
  };
}

describe('UpdateDialogComponent', () => {
  let fixture: ComponentFixture<UpdateDialogComponent>;
  let download: ReturnType<typeof controlledOffer>;
  let close: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    download = controlledOffer();
    close = vi.fn();
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: MAT_DIALOG_DATA, useValue: download.offer },
        { provide: MatDialogRef, useValue: { close } },
      ],
    });
    fixture = TestBed.createComponent(UpdateDialogComponent);
    fixture.detectChanges();
  });

  function view() {
    fixture.detectChanges();
    const root = fixture.nativeElement as HTMLElement;
    const bar = root.querySelector('mat-progress-bar') as HTMLElement;
    return {
      title: root.querySelector('[mat-dialog-title]')?.textContent?.trim(),
      state: root.querySelector('.state')?.textContent?.trim(),
      sizes: root.querySelector('.sizes')?.textContent?.trim(),
      value: bar.getAttribute('aria-valuenow'),
      completed: bar.classList.contains('completed'),
      buttons: root.querySelectorAll('button').length,
    };
  }

  it('starts the download at once and shows the start of it without buttons', () => {
    expect(download.offer.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(view()).toEqual({
      title: 'Updating App',
      state: 'Downloading...',
      sizes: '0 B / 0 B',
      value: '0',
      completed: false,
      buttons: 0,
    });
  });

  it('follows the announced size chunk by chunk and turns green when it is reached exactly', () => {
    download.send({ event: 'Started', data: { contentLength: 4096 } });
    download.send({ event: 'Progress', data: { chunkLength: 1024 } });
    expect(fixture.componentInstance.progress()).toBe(25);
    expect(view()).toMatchObject({ state: 'Downloading...', sizes: '1.00 KB / 4.00 KB', value: '25', completed: false });

    download.send({ event: 'Progress', data: { chunkLength: 3072 } });
    download.send({ event: 'Finished' });
    expect(view()).toMatchObject({ state: 'Downloaded', sizes: '4.00 KB / 4.00 KB', value: '100', completed: true });
  });

  it.each<[string, DownloadEvent, number, string]>([
    ['without an announced size counts it as one byte', { event: 'Started', data: {} }, 204800, '2.00 KB / 1.00 B'],
    [
      'with an announced size of 0 makes the progress infinite',
      { event: 'Started', data: { contentLength: 0 } },
      Infinity,
      '2.00 KB / 0 B',
    ],
  ])('a download %s', (_, started, progress, sizes) => {
    download.send(started);
    download.send({ event: 'Progress', data: { chunkLength: 2048 } });
    expect(fixture.componentInstance.progress()).toBe(progress);
    // Full, but not the green of a download that reached its size.
    expect(view()).toMatchObject({ state: 'Downloaded', sizes, value: '100', completed: false });
  });

  it('closes with success once the update is installed', async () => {
    download.succeed();
    await fixture.whenStable();
    expect(close).toHaveBeenCalledWith({ isSuccess: true, message: '' });
  });

  it.each<[unknown, string]>([
    ['Download request failed with status: 404 Not Found', 'Download request failed with status: 404 Not Found'],
    [new Error('bad signature'), 'Error: bad signature'],
  ])('closes with the failure %j', async (error, message) => {
    download.fail(error);
    await fixture.whenStable();
    expect(close).toHaveBeenCalledWith({ isSuccess: false, message });
  });
});
