import {
  buildFileList,
  convertFilesToVersionGroups,
  convertListToLatestVersionOfFiles,
  FileListEntry,
  previousVersionOf,
  VersionManifest,
} from './version-manifest';

function parse(xml: string): VersionManifest {
  return new DOMParser().parseFromString(xml, 'application/xml');
}

function manifest(attributes: string, body: string): VersionManifest {
  return parse(`<?xml version="1.0" encoding="utf-8"?><Manifest ${attributes}>${body}</Manifest>`);
}

const full = (version: string, body: string) => manifest(`type="Full" version="${version}"`, body);
const patch = (version: string, base: string, body: string) => manifest(`type="Patch" baseVersion="${base}" version="${version}"`, body);

const entry = (name: string, version: string, pkg: string): FileListEntry => ({ name, version, package: pkg });

// The local community service's manifests of its base game, as it generates them.
const OTR_1_0 = `<?xml version="1.0" encoding="utf-8"?>
<Manifest type="Full" version="1.0.0.0">
  <File name="game.exe" package="core" checksum="0dd9b38ebacac9f4a73524151f7d49c0b6b381f87407d12401db4ef71a051290"/>
  <File name="readme.txt" package="core" checksum="66a7bc344f9655294c0063d09d8eac74cba2b9fd977fac4da1d482f09811ef7c"/>
  <File name="Data/terrain.mix" package="data" checksum="d94431026b22844ca7acafb97bf23f1cf736248b2862ca94618693dd742d8ab6"/>
  <File name="Data/sounds.mix" package="data" checksum="21dcf79049c463a481c5601c59a5038a952daa295501b4a7a0746b47708293b2"/>
  <File name="Data/old.txt" package="data" checksum="01d09d19c2139a46aebfb577780d123d7396e97201bc7ead210a2ebff8239dee"/>
  <File name="Data/Maps/island.map" package="data" checksum="054e9c75f9ee09edf0e936660315cd9604d18d9897dc773c723d12e268458c62"/>
  <File name="Data/big.bin" package="data" checksum="76EE68874E3964CB5C3AFC230652D9571854FF710891A2C8A14E783211522A20"/>
  <Dependency name="corvane-runtime.zip" checksum="2eb0069d9cce88d802db5cbd603c97d914b30630bdcd41056b20af3f5de26d6c"/>
</Manifest>`;

const OTR_1_1 = `<?xml version="1.0" encoding="utf-8"?>
<Manifest type="Patch" baseVersion="1.0.0.0" version="1.1.0.0">
  <File name="readme.txt" package="core-1.1.0.0" checksum="1febde2988fdeee2a0d598dbc9b4588fab3d419e122d88f3948e45db2a38039d"/>
  <File name="Data/new.txt" package="core-1.1.0.0" checksum="7aa7a5359173d05b63cfd682e3c38487f3cb4f7f1d60659fe59fab1505977d4c"/>
  <File name="Data/terrain.mix" checksum="ad185af2c56d6d27447230a022112f514218e675922c52cb1949985676e2ea58">
    <Patch package="terrain.mix.patch.1.1.0.0"/>
  </File>
  <File name="Data/old.txt" removedsince="1.1.0.0"/>
</Manifest>`;

describe('buildFileList', () => {
  it('folds the community service manifests of a Full version and its Patch', () => {
    expect(buildFileList([parse(OTR_1_0), parse(OTR_1_1)])).toEqual({
      files: [
        entry('game.exe', '1.0.0.0', 'core'),
        entry('Data/terrain.mix', '1.0.0.0', 'data'),
        entry('Data/sounds.mix', '1.0.0.0', 'data'),
        entry('Data/Maps/island.map', '1.0.0.0', 'data'),
        entry('Data/big.bin', '1.0.0.0', 'data'),
        entry('readme.txt', '1.1.0.0', 'core-1.1.0.0'),
        entry('Data/new.txt', '1.1.0.0', 'core-1.1.0.0'),
        entry('Data/terrain.mix', '1.1.0.0', 'terrain.mix.patch.1.1.0.0'),
      ],
      removedFiles: ['Data/old.txt'],
      dependencies: ['corvane-runtime.zip'],
    });
  });

  it('keeps whole-file entries beside later patch entries and lists removed files', () => {
    const folded = buildFileList([
      full('1.1', '<File name="A" package="core"/><File name="B" package="core"/>'),
      patch('1.2', '1.1', '<File name="B"><Patch package="core-patch"/></File><File name="C" removedsince="1.2"/>'),
    ]);
    expect(folded.files).toEqual([entry('A', '1.1', 'core'), entry('B', '1.1', 'core'), entry('B', '1.2', 'core-patch')]);
    expect(folded.removedFiles).toEqual(['C']);
  });

  it.each([
    ['the same spelling', 'Data/x.txt'],
    ['another case', 'DATA/X.TXT'],
  ])('takes a removed file back when a later version lists it again in %s', (_, laterName) => {
    const folded = buildFileList([
      full('1.1', '<File name="Data/x.txt" package="core"/>'),
      patch('1.2', '1.1', '<File name="Data/x.txt" removedsince="1.2"/>'),
      patch('1.3', '1.2', `<File name="${laterName}" package="core-1.3"/>`),
    ]);
    expect(folded.files).toEqual([entry(laterName, '1.3', 'core-1.3')]);
    expect(folded.removedFiles).toEqual([]);
  });

  it('drops every entry of a removed file, patch entries included, and lists the name once', () => {
    const folded = buildFileList([
      full('1.1', '<File name="a.mix" package="core"/><File name="b.txt" package="core"/>'),
      patch('1.2', '1.1', '<File name="a.mix"><Patch package="a-patch"/></File><File name="b.txt" removedsince="1.2"/>'),
      patch('1.3', '1.2', '<File name="A.MIX" removedsince="1.3"/><File name="B.TXT" removedsince="1.3"/>'),
    ]);
    expect(folded.files).toEqual([]);
    expect(folded.removedFiles).toEqual(['b.txt', 'A.MIX']);
  });

  it('reads a File with both package and Patch as a whole-file entry that replaces earlier ones', () => {
    const folded = buildFileList([
      full('1.1', '<File name="a.mix" package="core"/>'),
      patch('1.2', '1.1', '<File name="a.mix" package="data-1.2"><Patch package="a-patch"/></File>'),
    ]);
    expect(folded.files).toEqual([entry('a.mix', '1.2', 'data-1.2')]);
  });

  it('finds File, Patch and Dependency at any depth and ignores other spellings of them', () => {
    const folded = buildFileList([
      full(
        '1.0',
        '<Files><Group><File name="deep.txt" package="core"/></Group></Files>' +
          '<file name="lower.txt" package="core"/>' +
          '<File name="patched.mix"><Parts><Patch package="first"/></Parts><Patch package="second"/></File>' +
          '<Deps><Dependency name="tools.zip"/><Dependency name="Tools.zip"/><Dependency name="tools.zip"/></Deps>',
      ),
    ]);
    expect(folded.files).toEqual([entry('deep.txt', '1.0', 'core'), entry('patched.mix', '1.0', 'first')]);
    expect(folded.dependencies).toEqual(['tools.zip', 'Tools.zip']);
  });

  it('lists a dependency of several manifests once, where it first appears', () => {
    const folded = buildFileList([
      full('1.1', '<Dependency name="a.zip"/><Dependency name="b.zip"/>'),
      patch('1.2', '1.1', '<Dependency name="c.zip"/><Dependency name="a.zip"/>'),
    ]);
    expect(folded.dependencies).toEqual(['a.zip', 'b.zip', 'c.zip']);
  });

  it('answers empty lists for manifests without files or dependencies', () => {
    expect(buildFileList([full('1.0', '')])).toEqual({ files: [], removedFiles: [], dependencies: [] });
  });

  it.each([
    ['a manifest without version', [manifest('type="Full"', '')], 'A manifest file has no version attribute!'],
    ['a manifest with an empty version', [manifest('type="Full" version=""', '')], 'A manifest file has no version attribute!'],
    [
      'a File without name',
      [full('1.1', '<File name="a" package="core"/>'), patch('1.3', '1.1', '<File package="core"/>')],
      'A file in manifest 1.3 has no name attribute!',
    ],
    ['a File with an empty name', [full('1.0', '<File name="" package="core"/>')], 'A file in manifest 1.0 has no name attribute!'],
    ['a File without any package', [full('1.0', '<File name="Data/a.mix"/>')], 'Data/a.mix in manifest 1.0 has no package attribute!'],
    [
      'a File whose Patch has no package',
      [full('1.0', '<File name="a.mix" package=""><Patch/></File>')],
      'a.mix in manifest 1.0 has no package attribute!',
    ],
    ['a Dependency without name', [full('1.2', '<Dependency/>')], 'A dependency in manifest 1.2 has no name attribute!'],
  ])('refuses %s', (_, manifests, message) => {
    expect(() => buildFileList(manifests)).toThrowError(new Error(message));
  });
});

describe('file list views for an import', () => {
  it('keeps the last entry of each name at the place where the name first appeared', () => {
    const latest = convertListToLatestVersionOfFiles([
      entry('Data/A.mix', '1.1', 'data'),
      entry('game.exe', '1.1', 'core'),
      entry('data/a.mix', '1.2', 'a-patch'),
    ]);
    expect(latest).toEqual([entry('data/a.mix', '1.2', 'a-patch'), entry('game.exe', '1.1', 'core')]);
  });

  it('groups names by version in order of first appearance', () => {
    const groups = convertFilesToVersionGroups([
      entry('game.exe', '1.0', 'core'),
      entry('readme.txt', '1.1', 'core-1.1'),
      entry('big.bin', '1.0', 'data'),
      entry('new.txt', '1.1', 'core-1.1'),
    ]);
    expect(groups).toEqual([
      { version: '1.0', files: ['game.exe', 'big.bin'] },
      { version: '1.1', files: ['readme.txt', 'new.txt'] },
    ]);
  });

  it.each([
    [OTR_1_0, '0.0.0.0'],
    [OTR_1_1, '1.0.0.0'],
    ['<Manifest type="Full" baseVersion="" version="1.0"/>', '0.0.0.0'],
  ])('reads the previous version of a manifest', (xml, previous) => {
    expect(previousVersionOf(parse(xml))).toBe(previous);
  });
});
