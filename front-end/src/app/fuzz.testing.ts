/**
 * Seeded input generation for the fuzz specs of the parsers of outside data.
 * A fixed seed makes every run produce the same cases, so a failing case can
 * be replayed by its seed and index.
 */

/**
 * The time each fuzz spec may take. The fixed number of cases bounds the
 * work; this only has to hold that work on a loaded machine, far above the
 * runner's default of 5 s.
 */
export const FUZZ_TIME_BUDGET_MS = 60_000;

/** A small deterministic generator (mulberry32); `next()` is uniform in [0, 1). */
export class Rng {
  private state: number;

  constructor(readonly seed: number) {
    this.state = seed >>> 0;
  }

  next(): number {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }

  /** An integer in [0, max). */
  int(max: number): number {
    return Math.floor(this.next() * max);
  }

  chance(p: number): boolean {
    return this.next() < p;
  }

  pick<T>(items: readonly T[]): T {
    return items[this.int(items.length)];
  }
}

/** Texts that have broken parsers before: escapes, odd numbers, unicode, separators. */
export const NASTY_TEXTS: readonly string[] = [
  '',
  ' ',
  'NaN',
  'Infinity',
  '-1',
  '1e309',
  '99999999999999999999999',
  '0x10',
  'null',
  'undefined',
  'true',
  '__proto__',
  'constructor',
  'toString',
  '..',
  '.',
  '../',
  '../../etc/passwd',
  '..\\..\\Windows',
  'a/../../b',
  '/etc/passwd',
  '\\\\server\\share',
  'C:\\Windows',
  'c:',
  'a\0b',
  '\n',
  '\r\n',
  '\t',
  ';',
  '=',
  '<',
  '&amp;',
  ']]>',
  '"',
  "'",
  '%s%n',
  '${x}',
  'Żółć ünïcödé',
  '日本語のファイル',
  '😀\u{1F4A9}',
  '\u202Eevil',
  '\uFEFF',
  '\uD800',
  'x'.repeat(5000),
];

export const NASTY_NUMBERS: readonly number[] = [
  0,
  -0,
  1,
  -1,
  0.5,
  65535,
  65536,
  2 ** 31,
  2 ** 53 + 1,
  Number.MAX_VALUE,
  -Number.MAX_VALUE,
  Number.MIN_VALUE,
  NaN,
  Infinity,
  -Infinity,
];

export function randomText(rng: Rng): string {
  if (rng.chance(0.5)) return rng.pick(NASTY_TEXTS);
  const alphabet = 'abcXYZ019 ._-/\\:;=\n\r\t"<>&\u00e9\u4e2d\u{1F600}';
  const chars = Array.from(alphabet);
  let text = '';
  const length = rng.int(20);
  for (let i = 0; i < length; i += 1) text += rng.pick(chars);
  return text;
}

/** Nests a value `depth` times in arrays or objects. */
export function deeplyNested(depth: number, asArray: boolean): unknown {
  let value: unknown = 1;
  for (let i = 0; i < depth; i += 1) value = asArray ? [value] : { a: value };
  return value;
}

/** Any JSON-like value, wrong types, special numbers and deep nesting included. */
export function randomValue(rng: Rng, depth = 0): unknown {
  const kind = rng.int(depth > 2 ? 6 : 9);
  switch (kind) {
    case 0:
      return null;
    case 1:
      return undefined;
    case 2:
      return rng.chance(0.5);
    case 3:
      return rng.pick(NASTY_NUMBERS);
    case 4:
    case 5:
      return randomText(rng);
    case 6: {
      const length = rng.int(4);
      return Array.from({ length }, () => randomValue(rng, depth + 1));
    }
    case 7: {
      const record: Record<string, unknown> = {};
      const count = rng.int(4);
      for (let i = 0; i < count; i += 1) record[randomText(rng)] = randomValue(rng, depth + 1);
      return record;
    }
    default:
      return deeplyNested(200 + rng.int(2000), rng.chance(0.5));
  }
}

/**
 * A mutated copy of a valid value: a field dropped, retyped or added, an
 * entry duplicated or dropped, a text cut short, applied a few times at
 * random depths.
 */
export function mutate(rng: Rng, value: unknown, rounds = 1 + rng.int(3)): unknown {
  let result = structuredClone(value);
  for (let i = 0; i < rounds; i += 1) result = mutateOnce(rng, result);
  return result;
}

function mutateOnce(rng: Rng, value: unknown): unknown {
  if (Array.isArray(value)) {
    if (value.length > 0 && rng.chance(0.6)) {
      const index = rng.int(value.length);
      const roll = rng.int(4);
      if (roll === 0) value.splice(index, 1);
      else if (roll === 1) value.push(structuredClone(value[index]));
      else value[index] = mutateOnce(rng, value[index]);
      return value;
    }
    value.push(randomValue(rng));
    return value;
  }
  if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record);
    if (keys.length > 0 && rng.chance(0.8)) {
      const key = rng.pick(keys);
      const roll = rng.int(4);
      if (roll === 0) delete record[key];
      else if (roll === 1) record[key] = randomValue(rng);
      else record[key] = mutateOnce(rng, record[key]);
      return record;
    }
    record[randomText(rng)] = randomValue(rng);
    return record;
  }
  if (typeof value === 'string' && rng.chance(0.5)) {
    return rng.chance(0.5) ? value.slice(0, rng.int(value.length + 1)) : value + rng.pick(NASTY_TEXTS);
  }
  return randomValue(rng);
}

/** A text cut, spliced with nasty texts, or with lines duplicated or dropped. */
export function mutateText(rng: Rng, text: string, rounds = 1 + rng.int(3)): string {
  let result = text;
  for (let i = 0; i < rounds; i += 1) {
    const at = rng.int(result.length + 1);
    switch (rng.int(5)) {
      case 0:
        result = result.slice(0, at);
        break;
      case 1:
        result = result.slice(0, at) + rng.pick(NASTY_TEXTS) + result.slice(at);
        break;
      case 2:
        result = result.slice(0, at) + result.slice(Math.min(result.length, at + 1 + rng.int(20)));
        break;
      case 3: {
        const lines = result.split('\n');
        const line = rng.int(lines.length);
        lines.splice(line, 0, lines[line]);
        result = lines.join('\n');
        break;
      }
      default: {
        const lines = result.split('\n');
        lines.splice(rng.int(lines.length), 1);
        result = lines.join('\n');
      }
    }
  }
  return result;
}

/** Signs of a fault inside the code rather than a failure it meant to report. */
const INTERNAL_FAULT =
  /TypeError|RangeError|ReferenceError|Cannot read propert|is not a function|is not iterable|undefined is not|null is not|Maximum call stack/;

/**
 * Whether `failure` is a failure the code meant: an Error with a message of
 * its own, not a runtime fault from inside it (also not one wrapped in a
 * message). Answers the reason when it is not, else undefined.
 */
export function unclearFailure(failure: unknown): string | undefined {
  if (!(failure instanceof Error)) return `not an Error: ${String(failure)}`;
  if (failure instanceof TypeError || failure instanceof RangeError || failure instanceof ReferenceError) {
    return `${failure.name}: ${failure.message}`;
  }
  if (failure.message.trim() === '') return 'an Error without a message';
  if (INTERNAL_FAULT.test(failure.message)) return `an internal fault: ${failure.message}`;
  return undefined;
}

const SEPARATORS = /[\\/]/;

/** Why `path` is not inside `folder` (either separator counts), or undefined when it is. */
export function escapeOf(path: string, folder: string): string | undefined {
  if (!path.startsWith(`${folder}/`)) return `${path} is not below ${folder}`;
  const rest = path.slice(folder.length + 1).split(SEPARATORS);
  if (rest.includes('..')) return `${path} leads up out of ${folder}`;
  if (rest.every((piece) => piece === '' || piece === '.')) return `${path} is the folder itself`;
  return undefined;
}

/** A short form of a case for a failure message. */
export function describeCase(value: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(value, (_key, item: unknown) =>
      item === undefined ? '<undefined>' : typeof item === 'number' && !Number.isFinite(item) ? String(item) : item,
    );
  } catch {
    text = String(value);
  }
  return text === undefined ? String(value) : text.length > 300 ? `${text.slice(0, 300)}…` : text;
}

/** Asserts that a fuzz run found nothing, showing the count and the first few cases when it did. */
export function expectNoProblems(problems: readonly string[]): void {
  expect({ count: problems.length, first: problems.slice(0, 6) }).toEqual({ count: 0, first: [] });
}

/** The value as JSON carries it: no undefined, no NaN or Infinity. */
export function overJson(value: unknown): unknown {
  const text = JSON.stringify(value);
  return text === undefined ? null : (JSON.parse(text) as unknown);
}
