import { VersionLessThanPipe, versionLessThan } from './version-less-than.pipe';

describe('versionLessThan', () => {
  it.each<[string, string, boolean]>([
    ['0.1.9', '0.1.12', true],
    ['0.1.12', '0.1.9', false],
    ['1.9', '1.10', true],
    ['1.10', '1.9', false],
    ['2.0', '10.0', true],
    ['1.2.3', '1.2.3', false],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1', '1.0.0.1', true],
    ['1.0.0.1', '1', false],
    ['1.x', '1.2', false],
    ['1.2', '1.x', false],
    ['1.x', '2.0', true], // decided at the first component, before the one that is not a number
    ['2.0.x', '1.0.0', false],
    ['1.2.x', '1.2.0', false], // a component that is not a number ends the walk with false
    ['0.0.0.0', '0.0.0.1', true],
    ['0.0.0.0', '1.0.0.0', true],
    ['0.0.0.0', '0.0.0.0', false],
    ['1..2', '1.0.3', true], // an empty component is 0
    ['', '0.1', true],
    [' 1 . 2 ', '1.3', true], // blanks around components are ignored
    ['1.0.0.0', '1.0.0.1', true],
  ])('%s < %s is %s', (a, b, expected) => {
    expect(versionLessThan(a, b)).toBe(expected);
  });

  it('answers false when a version is missing', () => {
    expect(versionLessThan(undefined, '1.0')).toBe(false);
    expect(versionLessThan('1.0', null)).toBe(false);
  });

  it('is a pipe of the same comparison', () => {
    const pipe = new VersionLessThanPipe();
    expect(pipe.transform('0.1.9', '0.1.12')).toBe(true);
    expect(pipe.transform('0.1.12', '0.1.9')).toBe(false);
  });
});
