import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatInputModule } from '@angular/material/input';
import { compile } from 'sass';

/** The global rules as the build produces them, applied to this test document. */
function applyGlobalStyles(): HTMLStyleElement {
  const style = document.createElement('style');
  style.textContent = ['_global.scss', '_colours.scss', '_layout.scss'].map((file) => compile(`src/styles/${file}`).css).join('\n');
  document.head.appendChild(style);
  return style;
}

describe('global layout classes', () => {
  let style: HTMLStyleElement;
  let scope: HTMLElement;

  beforeEach(() => {
    style = applyGlobalStyles();
    document.body.classList.add('mat-typography');
    scope = document.createElement('div');
    document.body.appendChild(scope);
  });

  afterEach(() => {
    style.remove();
    scope.remove();
    document.body.classList.remove('mat-typography');
  });

  function element(classes: string, parent: HTMLElement = scope): HTMLElement {
    const div = document.createElement('div');
    div.className = classes;
    parent.appendChild(div);
    return div;
  }

  it.each([
    ['row center-h', 'row', 'center', ''],
    ['row center-v', 'row', '', 'center'],
    ['column center-h', 'column', '', 'center'],
    ['column center-v', 'column', 'center', ''],
    ['row center-center', 'row', 'center', 'center'],
  ])('lays out "%s" as a %s flex box', (classes, direction, justify, align) => {
    const computed = getComputedStyle(element(classes));
    expect(computed.display).toBe('flex');
    expect(computed.flexDirection).toBe(direction);
    expect(computed.justifyContent).toBe(justify);
    expect(computed.alignItems).toBe(align);
  });

  it("lets spacing and font-size classes win over a component's own rule", () => {
    const own = document.createElement('style');
    // More specific than the classes, as a component's scoped rule can be.
    own.textContent = 'div.own.own.own { padding: 3px; margin-bottom: 5px; font-size: 30px; }';
    document.head.appendChild(own);
    try {
      const computed = getComputedStyle(element('own p-16 mb-24 font-12'));
      expect(computed.padding).toBe('16px');
      expect(computed.marginBottom).toBe('24px');
      expect(computed.fontSize).toBe('12px');
    } finally {
      own.remove();
    }
  });

  it('has no effect outside the typography scope of the body', () => {
    document.body.classList.remove('mat-typography');
    const computed = getComputedStyle(element('row p-16 font-12 display-none'));
    expect(computed.display).toBe('block');
    expect(computed.padding).toBe('');
    expect(computed.fontSize).not.toBe('12px');
  });

  it('falls back to "Helvetica Neue" or the system\'s sans-serif face', () => {
    expect(getComputedStyle(document.body).fontFamily).toBe('Roboto, "Helvetica Neue", sans-serif');
  });
});

describe('global rules over the framework components', () => {
  let style: HTMLStyleElement;

  beforeEach(() => {
    style = applyGlobalStyles();
  });

  afterEach(() => style.remove());

  it("dims a focused form field's overlay to 0.1 although the field's own sheet comes later", async () => {
    @Component({
      imports: [MatFormFieldModule, MatInputModule],
      template: '<mat-form-field><input matInput /></mat-form-field>',
    })
    class FocusedField {}

    const fixture = TestBed.createComponent(FocusedField);
    fixture.autoDetectChanges();
    const root: HTMLElement = fixture.nativeElement;
    document.body.appendChild(root);
    try {
      root.querySelector('input')!.focus();
      await fixture.whenStable();
      expect(root.querySelector('.mat-mdc-form-field')!.classList).toContain('mat-focused');
      expect(getComputedStyle(root.querySelector('.mat-mdc-form-field-focus-overlay')!).opacity).toBe('0.1');
    } finally {
      root.remove();
    }
  });
});
