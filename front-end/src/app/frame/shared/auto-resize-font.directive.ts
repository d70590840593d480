import { AfterViewChecked, Directive, DOCUMENT, ElementRef, inject, input } from '@angular/core';

/** Room kept free beside the text, on top of `fontPaddingRight`, in px. */
const EXTRA_ROOM_PX = 32;
const STEP_PX = 0.5;

/**
 * Shrinks the font of a text field until its text (or, while empty, its
 * placeholder) fits the field's width, between `minFontSize` and
 * `maxFontSize`. The size is worked out again whenever the value changes,
 * each time starting from the largest size.
 */
@Directive({ selector: 'input[autoResizeFont]' })
export class AutoResizeFontDirective implements AfterViewChecked {
  readonly minFontSize = input(10);
  readonly maxFontSize = input(16);
  readonly fontPaddingRight = input(24);

  private readonly field: HTMLInputElement = inject(ElementRef<HTMLInputElement>).nativeElement;
  private readonly document = inject(DOCUMENT);
  private lastValue = '';

  ngAfterViewChecked(): void {
    const value = this.field.value;
    if (value !== this.lastValue) {
      this.lastValue = value;
      this.resize();
    }
  }

  private resize(): void {
    const available = this.field.offsetWidth - this.fontPaddingRight();
    const text = this.field.value || this.field.placeholder || '';
    const context = this.document.createElement('canvas').getContext('2d');
    if (!context) {
      return;
    }
    const family = this.document.defaultView?.getComputedStyle(this.field).fontFamily ?? '';
    const widthAt = (size: number): number => {
      // Only size and family: the width is an estimate, not the exact rendering.
      context.font = `${size}px ${family}`;
      return context.measureText(text).width;
    };

    let size = this.maxFontSize();
    while (size > this.minFontSize() && widthAt(size) > available - EXTRA_ROOM_PX) {
      size -= STEP_PX;
    }
    this.field.style.fontSize = `${size}px`;
  }
}
