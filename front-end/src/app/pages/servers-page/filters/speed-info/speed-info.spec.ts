import { Component } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';

import { PLATFORM } from '../../../../services/platform';
import { FakePlatform } from '../../../../services/platform.fake';
import { SpeedInfoComponent } from './speed-info';

@Component({
  imports: [SpeedInfoComponent],
  template: `<app-speed-info [ip]="ip" />`,
})
class Host {
  ip: string | null | undefined;
}

let platform: FakePlatform;
let fixture: ComponentFixture<Host>;
let answer: { resolve: (ms: number) => void; reject: (text: string) => void };

const ADDRESS = '127.0.0.2';

function create(ip: string | null | undefined): void {
  platform = new FakePlatform();
  platform.commands.set(
    'ping_server',
    () =>
      new Promise<number>((resolve, reject) => {
        answer = { resolve, reject };
      }),
  );
  TestBed.configureTestingModule({ providers: [{ provide: PLATFORM, useValue: platform }] });
  fixture = TestBed.createComponent(Host);
  fixture.componentInstance.ip = ip;
  fixture.detectChanges();
}

async function settle(): Promise<void> {
  await fixture.whenStable();
  fixture.detectChanges();
}

/** The icon shown, its colour class and its tooltip; null when nothing shows. */
function shown(): { icon: string; colour: string; tooltip: string | null } | null {
  const icon = fixture.debugElement.query(By.css('mat-icon'));
  if (!icon) return null;
  const colour = ['gray', 'green', 'orange', 'warn'].filter((name) => icon.nativeElement.classList.contains(name));
  const tooltip = icon.injector.get(MatTooltip, null)?.message ?? null;
  return { icon: icon.nativeElement.textContent.trim(), colour: colour.join(' '), tooltip };
}

function pings(): unknown[] {
  return platform.calls.filter((call) => call.name === 'invoke:ping_server').map((call) => call.args);
}

afterEach(() => fixture?.destroy());

it('shows a gray question mark until the ping answers, and pings once', async () => {
  create(ADDRESS);
  expect(shown()).toEqual({ icon: 'question_mark', colour: 'gray', tooltip: null });
  expect(pings()).toEqual([{ ip: ADDRESS }]);

  answer.resolve(87);
  await settle();
  fixture.detectChanges();
  expect(shown()).toEqual({ icon: 'signal_cellular_alt', colour: 'green', tooltip: '87ms' });
  expect(pings()).toHaveLength(1);
});

it.each([
  { ms: 1, colour: 'green' },
  { ms: 150, colour: 'green' },
  { ms: 151, colour: 'orange' },
  { ms: 300, colour: 'orange' },
  { ms: 301, colour: 'warn' },
  { ms: 4000, colour: 'warn' },
])('shows $ms ms in $colour', async ({ ms, colour }) => {
  create(ADDRESS);
  answer.resolve(ms);
  await settle();
  expect(shown()).toEqual({ icon: 'signal_cellular_alt', colour, tooltip: `${ms}ms` });
});

it.each([
  { case: 'a failed ping', settleWith: () => answer.reject('Ping command failed: ') },
  { case: 'an answer of 0 ms', settleWith: () => answer.resolve(0) },
])('shows $case as offline', async ({ settleWith }) => {
  create(ADDRESS);
  settleWith();
  await settle();
  expect(shown()).toEqual({ icon: 'block', colour: 'warn', tooltip: 'Server is offline or blocks ping' });
});

it.each([{ ms: -5 }, { ms: Number.NaN }])('shows nothing for an answer of $ms', async ({ ms }) => {
  create(ADDRESS);
  answer.resolve(ms);
  await settle();
  expect(shown()).toBeNull();
});

it.each([{ ip: undefined }, { ip: null }])('does not ping without an address ($ip)', async ({ ip }) => {
  create(ip);
  await settle();
  expect(pings()).toEqual([]);
  expect(shown()).toEqual({ icon: 'question_mark', colour: 'gray', tooltip: null });
});

it('does not ping again when the page checks the row again', async () => {
  create(ADDRESS);
  answer.resolve(42);
  await settle();
  fixture.detectChanges();
  fixture.detectChanges();
  expect(pings()).toHaveLength(1);
});
