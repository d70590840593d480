import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';

import { PLATFORM } from '../../services/platform';
import { FakePlatform } from '../../services/platform.fake';
import { StoreService } from '../../services/store.service';
import { EditableNicknameComponent } from './editable-nickname';

let fixture: ComponentFixture<EditableNicknameComponent>;
let store: StoreService;
let host: HTMLElement;

function create(nickname: string): void {
  localStorage.clear();
  if (nickname !== '') localStorage.setItem('nickname', nickname);
  TestBed.configureTestingModule({
    providers: [
      { provide: PLATFORM, useValue: new FakePlatform() },
      { provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } },
    ],
  });
  store = TestBed.inject(StoreService);
  fixture = TestBed.createComponent(EditableNicknameComponent);
  host = fixture.nativeElement;
  document.body.appendChild(host);
  fixture.detectChanges();
}

function buttons(): HTMLButtonElement[] {
  return Array.from(host.querySelectorAll('button'));
}

function iconButton(icon: string): HTMLButtonElement | undefined {
  return buttons().find((b) => b.querySelector('mat-icon')?.textContent?.trim() === icon);
}

function input(): HTMLInputElement | null {
  return host.querySelector('input');
}

function type(text: string): void {
  const field = input()!;
  field.value = text;
  field.dispatchEvent(new Event('input'));
  fixture.detectChanges();
}

function pressEnter(): void {
  input()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  fixture.detectChanges();
}

function click(button: HTMLButtonElement | undefined): void {
  button!.click();
  fixture.detectChanges();
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  fixture?.destroy();
  host?.remove();
  vi.useRealTimers();
});

it('offers "Set Nickname" while no nickname is set', () => {
  create('');
  const [only, ...others] = buttons();
  expect(others).toHaveLength(0);
  expect(only.textContent?.trim()).toBe('Set Nickname');
  expect(only.classList).toContain('mat-primary');
  expect(input()).toBeNull();
});

it('shows the nickname with an edit button', () => {
  create('Pilot');
  expect(host.querySelector('.nickname')?.textContent?.trim()).toBe('Pilot');
  const edit = iconButton('edit');
  expect(edit).toBeDefined();
  const tooltip = fixture.debugElement.query(By.directive(MatTooltip)).injector.get(MatTooltip);
  expect(tooltip.message).toBe('Edit nickname');
  expect(store.isNicknameSet()).toBe(true);
});

it('edits from the current nickname with the field focused, and saves it on the check button', async () => {
  create('Pilot');
  click(iconButton('edit'));

  expect(store.isNicknameSet()).toBe(false);
  expect(host.querySelector('mat-label')?.textContent?.trim()).toBe('Your nickname');
  expect(input()!.value).toBe('Pilot');
  expect(iconButton('check')).toBeDefined();
  await vi.advanceTimersByTimeAsync(1);
  expect(document.activeElement).toBe(input());

  type('Ace_of-Spades');
  expect(store.nickName()).toBe('Pilot'); // saved only when editing ends
  click(iconButton('check'));

  expect(store.nickName()).toBe('Ace_of-Spades');
  expect(localStorage.getItem('nickname')).toBe('Ace_of-Spades');
  expect(store.isNicknameSet()).toBe(true);
  expect(host.querySelector('.nickname')?.textContent?.trim()).toBe('Ace_of-Spades');
});

it('saves on Enter when the text is valid', () => {
  create('');
  click(buttons()[0]);
  type('Pilot');
  pressEnter();
  expect(store.nickName()).toBe('Pilot');
  expect(input()).toBeNull();
});

it('clears the nickname when the empty text is saved, and then offers "Set Nickname"', () => {
  create('Pilot');
  click(iconButton('edit'));
  type('');
  expect(iconButton('check')!.disabled).toBe(false);
  click(iconButton('check'));

  expect(store.nickName()).toBe('');
  expect(localStorage.getItem('nickname')).toBe('');
  expect(buttons().map((b) => b.textContent?.trim())).toEqual(['Set Nickname']);
});

describe('nickname validity', () => {
  it.each([
    ['', true],
    ['abc', true],
    ['a'.repeat(30), true],
    ['[CVF]Pilot~1', true],
    ['ab', false],
    ['a'.repeat(31), false],
    ['Pilöt', false],
    ['Pi lot', false],
    ['Pilot:1', false],
    ['Pilot!', false],
    ['Pi&lot', false],
    ['Pi\\lot', false],
    ['Pi\u0001lot', false],
  ])('"%s" valid: %s', (text, valid) => {
    create('Pilot');
    click(iconButton('edit'));
    type(text);

    expect(iconButton('check')!.disabled).toBe(!valid);
    pressEnter();
    // Enter saves only a valid text.
    expect(store.nickName()).toBe(valid ? text : 'Pilot');
    expect(input() === null).toBe(valid);
  });
});
