import { Component, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';
import { MatTooltip } from '@angular/material/tooltip';
import { By } from '@angular/platform-browser';

import { InputSearchComponent } from './input-search';

@Component({
  imports: [InputSearchComponent],
  template: `<app-input-search label="Name Filter" [textInput]="search" /><button id="elsewhere">x</button>`,
})
class Host {
  readonly search = signal('');
}

let fixture: ComponentFixture<Host>;
let host: HTMLElement;

function searchField(): HTMLElement {
  return host.querySelector('app-input-search')!;
}

function searchButton(): HTMLButtonElement | null {
  return searchField().querySelector('button');
}

function input(): HTMLInputElement | null {
  return searchField().querySelector('input');
}

function render(): void {
  fixture.detectChanges();
}

function type(text: string): void {
  input()!.value = text;
  input()!.dispatchEvent(new Event('input'));
  render();
}

function leave(): void {
  input()!.blur();
  render();
}

function openByButton(): void {
  searchButton()!.click();
  render();
  vi.advanceTimersByTime(1);
  render();
}

beforeEach(() => {
  vi.useFakeTimers();
  TestBed.configureTestingModule({ providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }] });
  fixture = TestBed.createComponent(Host);
  host = fixture.nativeElement;
  document.body.appendChild(host);
  render();
});

afterEach(() => {
  fixture.destroy();
  host.remove();
  vi.useRealTimers();
});

it('starts folded into a search button with the label as its tooltip', () => {
  expect(input()).toBeNull();
  expect(searchButton()?.querySelector('mat-icon')?.textContent?.trim()).toBe('search');
  const tooltip = fixture.debugElement.query(By.directive(MatTooltip)).injector.get(MatTooltip);
  expect(tooltip.message).toBe('Name Filter');
  expect(searchField().classList).not.toContain('expanded');
  expect(getComputedStyle(searchField()).width).toBe('48px');
});

it('unfolds on a click and gives the keyboard focus to the text input a moment later', () => {
  searchButton()!.click();
  render();
  expect(searchButton()).toBeNull();
  expect(searchField().querySelector('mat-label')?.textContent?.trim()).toBe('Name Filter');
  expect(document.activeElement).not.toBe(input());

  vi.advanceTimersByTime(1);
  expect(document.activeElement).toBe(input());
  expect(searchField().classList).toContain('expanded');
  expect(getComputedStyle(searchField()).width).toBe('212px');
});

it('writes what is typed into the shared text', () => {
  openByButton();
  type('My ABC');
  expect(fixture.componentInstance.search()).toBe('My ABC');
});

it('stays open while it holds text and folds when it loses the focus empty', () => {
  openByButton();
  type('abc');
  leave();
  expect(input()).not.toBeNull();
  expect(input()!.value).toBe('abc');

  input()!.focus();
  type('');
  expect(input()).not.toBeNull();
  leave();
  expect(input()).toBeNull();
  expect(searchButton()).not.toBeNull();
});

it('opens with the text the page already holds and folds when the page clears it', () => {
  fixture.componentInstance.search.set('eu');
  render();
  expect(input()?.value).toBe('eu');

  fixture.componentInstance.search.set('');
  render();
  expect(input()).toBeNull();
});
