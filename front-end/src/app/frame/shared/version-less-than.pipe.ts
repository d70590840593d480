import { Pipe, PipeTransform } from '@angular/core';

/** A version component as a number; NaN when it is not one. Blanks around it are ignored and empty is 0. */
function componentValue(component: string | undefined): number {
  return component === undefined ? 0 : Number(component.trim());
}

/**
 * Whether the dotted version `a` is older than `b`, comparing components as
 * numbers from the left, a missing component counting as 0 ("1.2" equals
 * "1.2.0", "1.10" is newer than "1.9"). A component that is not a number
 * makes the answer false, and so does a version that is not a text.
 */
export function versionLessThan(a: string | null | undefined, b: string | null | undefined): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') {
    return false;
  }
  const left = a.split('.');
  const right = b.split('.');
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = componentValue(left[i]);
    const y = componentValue(right[i]);
    if (Number.isNaN(x) || Number.isNaN(y)) {
      return false;
    }
    if (x !== y) {
      return x < y;
    }
  }
  return false;
}

@Pipe({ name: 'versionLessThan' })
export class VersionLessThanPipe implements PipeTransform {
  transform(a: string | null | undefined, b: string | null | undefined): boolean {
    return versionLessThan(a, b);
  }
}
