import { firstValueFrom, Observable } from 'rxjs';

import { ELEMENTS_PER_MESSAGE, ParsedMessage, parseJsonOffThread, PARSER_SOURCE, ParserWorker } from './json-off-thread';

/**
 * A worker that runs the parser's own program in this thread, each message
 * a task of its own as between threads; it counts what it sent.
 */
class InThreadWorker implements ParserWorker {
  static made: InThreadWorker[] = [];
  onmessage: ((event: MessageEvent<ParsedMessage>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  sent: ParsedMessage[] = [];
  terminated = false;
  private readonly scope: { onmessage?: (event: { data: string }) => void; postMessage: (message: ParsedMessage) => void };

  constructor(private readonly failsToStart = false) {
    InThreadWorker.made.push(this);
    this.scope = {
      postMessage: (message) => {
        this.sent.push(message);
        // A copy, as a message between threads is.
        const copy = structuredClone(message);
        setTimeout(() => this.onmessage?.({ data: copy } as MessageEvent<ParsedMessage>));
      },
    };
    new Function('scope', PARSER_SOURCE)(this.scope);
  }

  postMessage(text: string): void {
    setTimeout(() => {
      if (this.failsToStart) this.onerror?.({} as ErrorEvent);
      else this.scope.onmessage?.({ data: text });
    });
  }

  terminate(): void {
    this.terminated = true;
  }
}

function parsed(text: string, failsToStart = false): Promise<unknown> {
  return firstValueFrom(parseJsonOffThread(text, { minLength: 0, startWorker: () => new InThreadWorker(failsToStart) }));
}

beforeEach(() => (InThreadWorker.made = []));

describe('parseJsonOffThread', () => {
  it.each([0, 1, ELEMENTS_PER_MESSAGE, ELEMENTS_PER_MESSAGE + 1, 5 * ELEMENTS_PER_MESSAGE + 3])(
    'an array of %i elements comes back whole and in order, handed over in parts',
    async (count) => {
      const value = Array.from({ length: count }, (_, i) => ({ id: `s${i}`, status: { players: [{ nick: `p${i}`, score: i }] } }));
      expect(await parsed(JSON.stringify(value))).toEqual(value);
      const [worker] = InThreadWorker.made;
      expect(worker.sent.filter((message) => message.kind === 'part')).toHaveLength(Math.ceil(count / ELEMENTS_PER_MESSAGE));
      expect(worker.sent.at(-1)).toEqual({ kind: 'end' });
      expect(worker.terminated).toBe(true);
    },
  );

  it.each([
    ['{"a":[1,2]}', { a: [1, 2] }],
    ['"text"', 'text'],
    ['null', null],
    ['42', 42],
  ])('%s that is no array comes back as parsed', async (text, value) => {
    expect(await parsed(text)).toEqual(value);
  });

  it.each(['', '<html>Bad gateway</html>', '[{"a":1},'])('text that is not JSON (%j) fails with a SyntaxError', async (text) => {
    await expect(parsed(text)).rejects.toBeInstanceOf(SyntaxError);
    expect(InThreadWorker.made[0].terminated).toBe(true);
  });

  it('parses on the spot when the worker does not run, and when no worker can be made', async () => {
    expect(await parsed('[1,2,3]', true)).toEqual([1, 2, 3]);
    await expect(parsed('[1,', true)).rejects.toBeInstanceOf(SyntaxError);
    expect(await firstValueFrom(parseJsonOffThread('[4]', { minLength: 0, startWorker: () => null }))).toEqual([4]);
  });

  it('parses a short text on the spot, without a worker', () => {
    let value: unknown;
    parseJsonOffThread('[1]', { startWorker: () => new InThreadWorker() }).subscribe((parsedValue) => (value = parsedValue));
    expect(value).toEqual([1]);
    expect(InThreadWorker.made).toEqual([]);
  });

  it('ends the worker when the result is no longer wanted', () => {
    const parsing: Observable<unknown> = parseJsonOffThread('[1]', { minLength: 0, startWorker: () => new InThreadWorker() });
    parsing.subscribe().unsubscribe();
    expect(InThreadWorker.made[0].terminated).toBe(true);
  });
});
