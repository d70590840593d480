import { Component, signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { AutoResizeFontDirective } from './auto-resize-font.directive';

@Component({
  imports: [AutoResizeFontDirective],
  template: `<input autoResizeFont [value]="value()" placeholder="Choose a folder" />`,
})
class Host {
  readonly value = signal('');
}

/** A measuring context in which every character is `perChar(size)` px wide. */
function stubMeasuring(perChar: (size: number) => number) {
  const fonts: string[] = [];
  const context = {
    font: '',
    measureText(text: string) {
      fonts.push(this.font);
      const size = Number.parseFloat(this.font);
      return { width: text.length * perChar(size) };
    },
  };
  const getContext = vi
    .spyOn(HTMLCanvasElement.prototype, 'getContext')
    .mockImplementation(() => context as unknown as CanvasRenderingContext2D);
  return { fonts, getContext };
}

describe('autoResizeFont', () => {
  function render(width: number) {
    const fixture = TestBed.createComponent(Host);
    const input = fixture.nativeElement.querySelector('input') as HTMLInputElement;
    // jsdom lays nothing out: give the field its rendered width.
    Object.defineProperty(input, 'offsetWidth', { configurable: true, get: () => width });
    input.style.fontFamily = 'Roboto';
    fixture.detectChanges();
    return { fixture, input, host: fixture.componentInstance };
  }

  afterEach(() => vi.restoreAllMocks());

  it('leaves the font alone when no drawing surface can be had', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const { fixture, input, host } = render(300);
    host.value.set('/a/very/long/folder/path/that/would/not/fit');
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('');
  });

  it('never resizes a field whose value stays empty', () => {
    const { getContext } = stubMeasuring(() => 10);
    const { fixture, input } = render(300);
    fixture.detectChanges();
    expect(getContext).not.toHaveBeenCalled();
    expect(input.style.fontSize).toBe('');
  });

  it('steps down by half a pixel until the text fits the width less 56 px', () => {
    // 10 characters at 1 px per px of font size: fits when 10 * size <= 200 - 56.
    const { fonts } = stubMeasuring((size) => size);
    const { fixture, input, host } = render(200);
    host.value.set('0123456789');
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('14px');
    expect(fonts).toEqual(['16px Roboto', '15.5px Roboto', '15px Roboto', '14.5px Roboto', '14px Roboto']);
  });

  it('stops at 10 px, after 12 steps, for a text that never fits, and comes back to 16 px for a short one', () => {
    const { fonts } = stubMeasuring((size) => size);
    const { fixture, input, host } = render(300);
    host.value.set('/home/user/.local/share/a/very/long/folder/path/for/games');
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('10px');
    expect(fonts).toHaveLength(12); // measured from 16 down to 10.5; 10 is the floor and is not measured
    expect(fonts.at(-1)).toBe('10.5px Roboto');

    host.value.set('/games');
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('16px');
  });

  it('takes the own bounds and padding given to it', () => {
    @Component({
      imports: [AutoResizeFontDirective],
      template: `<input autoResizeFont [minFontSize]="12" [maxFontSize]="20" [fontPaddingRight]="0" [value]="value()" />`,
    })
    class Bounded {
      readonly value = signal('');
    }
    stubMeasuring((size) => size);
    const fixture = TestBed.createComponent(Bounded);
    const input = fixture.nativeElement.querySelector('input') as HTMLInputElement;
    Object.defineProperty(input, 'offsetWidth', { get: () => 182 });
    fixture.detectChanges();
    fixture.componentInstance.value.set('0123456789'); // fits when 10 * size <= 150
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('15px');
    fixture.componentInstance.value.set('x'.repeat(100));
    fixture.detectChanges();
    expect(input.style.fontSize).toBe('12px');
  });

  it('measures the placeholder while the value is cleared again', () => {
    const measured: number[] = [];
    stubMeasuring((size) => {
      measured.push(size);
      return size;
    });
    const { fixture, input, host } = render(1000);
    host.value.set('x');
    fixture.detectChanges();
    host.value.set('');
    fixture.detectChanges();
    // "Choose a folder" (15 characters) fits at 16 px in 1000 px: measured once, at 16 px.
    expect(input.style.fontSize).toBe('16px');
    expect(measured).toEqual([16, 16]);
  });
});
