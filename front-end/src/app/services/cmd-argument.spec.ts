import sharedCases from '../../../../tests/wine/data/cmd_literal_arguments.json';
import { cmdLiteralArgument } from './cmd-argument';

describe('cmdLiteralArgument', () => {
  it('writes every case of the table shared with the host exactly as the host does', () => {
    expect(sharedCases.length).toBeGreaterThan(10);
    for (const { argument, literal } of sharedCases) {
      expect(cmdLiteralArgument(argument), argument).toBe(literal);
    }
  });

  it.each([
    ['&', '^&'],
    ['|', '^|'],
    ['<', '^<'],
    ['>', '^>'],
    ['^', '^^'],
    ['%', '^"^"%^"^"'],
    ['"', '\\^"'],
    ['', '^"^"'],
    ['setup.exe', 'setup.exe'],
    ['/c', '/c'],
    ['/quiet /norestart', '^"/quiet /norestart^"'],
  ])('makes %j literal as %j', (argument, literal) => {
    expect(cmdLiteralArgument(argument)).toBe(literal);
  });

  it('leaves no operator, quote or variable reference active for cmd', () => {
    for (const argument of ['a&b|c<d>e(f)g"h!i^j', '%x%"&', '&& exit 7', '100% "sure"', '%%%', '\\"\\']) {
      const literal = cmdLiteralArgument(argument);
      // Every % stands between escaped quotes, so no variable name can follow it.
      for (let at = literal.indexOf('%'); at >= 0; at = literal.indexOf('%', at + 1)) {
        expect(literal.slice(at + 1, at + 3), literal).toBe('^"');
        expect(literal.slice(at - 2, at), literal).toBe('^"');
      }
      let escaped = false;
      for (const c of literal) {
        if (escaped) {
          escaped = false;
        } else if (c === '^') {
          escaped = true;
        } else {
          expect('&|<>()"!'.includes(c), `${literal}: bare ${c}`).toBe(false);
        }
      }
      expect(escaped, `a caret at the end of ${literal}`).toBe(false);
    }
  });
});
