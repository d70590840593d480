import { ChangeDetectionStrategy, Component } from '@angular/core';

/** Covers its nearest positioned ancestor and catches every pointer event; its content is centred. */
@Component({
  selector: 'app-overlay',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'fill transparent-container row center-h center-v' },
  styles: `
    :host {
      position: absolute;
      top: 0;
      left: 0;
      z-index: 1000;
      pointer-events: all;
    }
  `,
  template: `<ng-content />`,
})
export class Overlay {}
