import { assertPiecesInside, getDriveKey, getParentFolder, isSafePathPiece, isSameOrAncestor } from './path-pieces';

describe('path pieces', () => {
  it.each([
    ['C:\\Games\\x\\game.exe', 'C:\\Games\\x'],
    ['/home/u/Games/x/game.exe', '/home/u/Games/x'],
    ['D:\\Old\\Game\\game.exe', 'D:\\Old\\Game'],
    ['game.exe', ''],
    ['', ''],
  ])('getParentFolder(%j) is %j', (path, parent) => {
    expect(getParentFolder(path)).toBe(parent);
  });

  it.each([
    ['c:\\games', 'C:'],
    ['\\\\server\\share', '\\\\'],
    ['/home', '/H'],
  ])('getDriveKey(%j) is %j', (path, key) => {
    expect(getDriveKey(path)).toBe(key);
  });

  it.each([
    // refused
    ['../../Other', false],
    ['C:/Other', false],
    ['c:Other', false],
    ['/etc', false],
    ['\\Windows', false],
    ['a/../../b', false],
    ['a\\..\\..\\b', false],
    ['..', false],
    ['', false],
    ['.', false],
    ['./', false],
    ['a\0b', false],
    // accepted
    ['Data/terrain.mix', true],
    ['Data\\terrain.mix', true],
    ['1.0.0.0', true],
    ['games', true],
    ['a..b', true],
    ['...', true],
    ['games\\cvf-live', true],
  ])('isSafePathPiece(%j) is %s', (piece, safe) => {
    expect(isSafePathPiece(piece)).toBe(safe);
  });

  it('names the path as it would have been built when it refuses a piece', () => {
    expect(() => assertPiecesInside('/base/package-cache', ['games', '..', 'manifest.xml'])).toThrowError(
      new Error('Invalid path provided: /base/package-cache/games/../manifest.xml'),
    );
    expect(() => assertPiecesInside('/base', ['games', 'cvf', 'live'])).not.toThrow();
  });

  it.each([
    ['/a', '/a/b', true],
    ['/a/b', '/a/b/', true],
    ['/', '/a', true],
    ['/a/b', '/a', false],
    ['/a/bc', '/a/b', false],
  ])('isSameOrAncestor(%j, %j) is %s', (outer, inner, expected) => {
    expect(isSameOrAncestor(outer, inner)).toBe(expected);
  });
});
