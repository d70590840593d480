import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';

import {
  describeCase,
  expectNoProblems,
  mutate,
  NASTY_NUMBERS,
  randomValue,
  Rng,
  unclearFailure,
  FUZZ_TIME_BUDGET_MS,
} from '../../fuzz.testing';
import { DownloadEvent, UpdateOffer } from '../../services/platform';
import { UpdateDialogComponent } from './update-dialog';

const SEED = 0x0dd1_a106;
const CASES = 300;

/** A download as the updater reports it: a start, some chunks, the end. */
function validEvents(rng: Rng): DownloadEvent[] {
  const chunks = Array.from({ length: 1 + rng.int(5) }, () => 1 + rng.int(4096));
  const total = chunks.reduce((sum, chunk) => sum + chunk, 0);
  return [
    { event: 'Started', data: rng.chance(0.8) ? { contentLength: total } : {} },
    ...chunks.map((chunkLength): DownloadEvent => ({ event: 'Progress', data: { chunkLength } })),
    { event: 'Finished' },
  ];
}

/** The events reach the page as JSON: no undefined, no NaN or Infinity. */
function overTheBridge(events: unknown[]): unknown[] {
  return events.map((event) => JSON.parse(JSON.stringify(event) ?? 'null') as unknown);
}

function fuzzedEvents(rng: Rng): unknown[] {
  return overTheBridge(rawEvents(rng));
}

function rawEvents(rng: Rng): unknown[] {
  const events: unknown[] = validEvents(rng);
  const roll = rng.int(4);
  if (roll === 0) return events;
  if (roll === 1) {
    // Sizes of every odd kind, in otherwise well-formed events.
    const index = rng.int(events.length - 1);
    const event = events[index] as { event: string; data: Record<string, unknown> };
    const size = rng.chance(0.7) ? rng.pick(NASTY_NUMBERS) : randomValue(rng);
    event.data[event.event === 'Started' ? 'contentLength' : 'chunkLength'] = size;
    return events;
  }
  if (roll === 2) return mutate(rng, events) as unknown[];
  return Array.from({ length: rng.int(6) }, () => (rng.chance(0.5) ? mutate(rng, rng.pick(events)) : randomValue(rng)));
}

describe('UpdateDialogComponent progress under fuzzed download events', () => {
  let fixture: ComponentFixture<UpdateDialogComponent>;

  beforeEach(() => {
    const offer: UpdateOffer = {
      available: true,
      currentVersion: '0.1.12',
      version: '1.2.0',
      downloadAndInstall: () => new Promise<void>(() => undefined),
    };
    TestBed.configureTestingModule({
      providers: [
        { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
        { provide: MAT_DIALOG_DATA, useValue: offer },
        { provide: MatDialogRef, useValue: { close: vi.fn() } },
      ],
    });
  });

  it(
    `shows finite, non-negative sizes and progress whatever the events say (seed ${SEED})`,
    () => {
      const rng = new Rng(SEED);
      const problems: string[] = [];
      for (let i = 0; i < CASES; i += 1) {
        fixture = TestBed.createComponent(UpdateDialogComponent);
        const dialog = fixture.componentInstance;
        const events = fuzzedEvents(rng);
        try {
          for (const event of events) dialog.updateProgress(event as DownloadEvent);
          fixture.detectChanges();
        } catch (failure) {
          problems.push(`#${i} ${unclearFailure(failure) ?? (failure as Error).message} for ${describeCase(events)}`);
          continue;
        }
        const shown = { downloaded: dialog.downloaded(), size: dialog.downloadSize(), progress: dialog.progress() };
        // An endless percentage is a real state (an announced size of 0, or
        // chunks before the start), which the dialog reads as "Downloaded";
        // no figure may be missing, NaN or negative.
        const bad = Object.entries(shown).filter(
          ([key, value]) =>
            typeof value !== 'number' || Number.isNaN(value) || value < 0 || (!Number.isFinite(value) && key !== 'progress'),
        );
        if (bad.length > 0) problems.push(`#${i} shows ${describeCase(shown)} for ${describeCase(events)}`);
      }
      expectNoProblems(problems);
    },
    FUZZ_TIME_BUDGET_MS,
  );

  // Minimal event sequences the fuzzing found.
  it.each([
    ['chunks before any start', [{ event: 'Progress', data: { chunkLength: 264 } }]],
    [
      'a start announcing 0 bytes',
      [
        { event: 'Started', data: { contentLength: 0 } },
        { event: 'Progress', data: { chunkLength: 10 } },
      ],
    ],
  ])('shows an endless percentage, read as downloaded, after %s', (_case, events) => {
    fixture = TestBed.createComponent(UpdateDialogComponent);
    const dialog = fixture.componentInstance;
    for (const event of events) dialog.updateProgress(event as DownloadEvent);
    expect(dialog.downloadSize()).toBe(0);
    expect(dialog.progress()).toBe(Infinity);
  });

  it.each([
    [
      'a chunk length as text',
      [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: '12' } },
      ],
    ],
    [
      'a negative chunk length',
      [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: -5 } },
      ],
    ],
    ['a progress event without data', [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress' }]],
    ['a start without data', [{ event: 'Started' }]],
    ['a null event', [null]],
  ])('shows sane figures after %s', (_case, events) => {
    fixture = TestBed.createComponent(UpdateDialogComponent);
    const dialog = fixture.componentInstance;
    for (const event of events) dialog.updateProgress(event as DownloadEvent);
    for (const value of [dialog.downloaded(), dialog.downloadSize(), dialog.progress()]) {
      expect(typeof value === 'number' && Number.isFinite(value) && value >= 0).toBe(true);
    }
  });
});
