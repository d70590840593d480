import { NgZone } from '@angular/core';
import { Observable } from 'rxjs';

/**
 * Parsing JSON away from the page's thread. A busy game-server hub answers
 * with megabytes of JSON, and parsing that at once holds the page for a long
 * moment (longer on a loaded machine), during which the window does not
 * answer. A worker parses the text instead and hands an array over in parts,
 * each of which the page takes in a short task of its own.
 */

/** Texts shorter than this are parsed on the spot: a worker would cost more than it saves. */
export const OFF_THREAD_MIN_LENGTH = 256 * 1024;
/** Elements of a parsed array handed over per message. */
export const ELEMENTS_PER_MESSAGE = 200;

/** What the worker sends back. */
export type ParsedMessage =
  { kind: 'part'; elements: unknown[] } | { kind: 'end' } | { kind: 'whole'; value: unknown } | { kind: 'error'; message: string };

/**
 * The worker's program, run with its global scope as `scope`. Kept as text
 * so that the worker needs no file of its own (it starts from a blob).
 */
export const PARSER_SOURCE = `
scope.onmessage = (event) => {
  let value;
  try {
    value = JSON.parse(event.data);
  } catch (error) {
    scope.postMessage({ kind: 'error', message: String((error && error.message) || error) });
    return;
  }
  if (!Array.isArray(value)) {
    scope.postMessage({ kind: 'whole', value });
    return;
  }
  for (let start = 0; start < value.length; start += ${ELEMENTS_PER_MESSAGE}) {
    scope.postMessage({ kind: 'part', elements: value.slice(start, start + ${ELEMENTS_PER_MESSAGE}) });
  }
  scope.postMessage({ kind: 'end' });
};`;

/** The part of a worker the parser uses. */
export interface ParserWorker {
  onmessage: ((event: MessageEvent<ParsedMessage>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(text: string): void;
  terminate(): void;
}

/** A worker running `PARSER_SOURCE`, or null where none can be made. */
export function startParserWorker(): ParserWorker | null {
  if (typeof Worker === 'undefined' || typeof Blob === 'undefined' || typeof URL?.createObjectURL !== 'function') {
    return null;
  }
  const url = URL.createObjectURL(new Blob([`const scope = self;${PARSER_SOURCE}`], { type: 'text/javascript' }));
  try {
    return new Worker(url) as unknown as ParserWorker;
  } catch {
    return null;
  } finally {
    // The worker has its own hold on the script once made.
    URL.revokeObjectURL(url);
  }
}

export interface OffThreadOptions {
  /** Runs the hand-over outside the framework's change detection, and the result inside it. */
  zone?: Pick<NgZone, 'run' | 'runOutsideAngular'>;
  startWorker?: () => ParserWorker | null;
  minLength?: number;
}

/**
 * `JSON.parse(text)`, delivered once: in a worker when the text is long and a
 * worker can be made, else on the spot. A worker that fails to run leaves the
 * parsing to the page, so the result never depends on workers being allowed.
 * Text that is not JSON fails with a `SyntaxError`.
 */
export function parseJsonOffThread(text: string, options: OffThreadOptions = {}): Observable<unknown> {
  const zone = options.zone ?? { run: <T>(work: () => T) => work(), runOutsideAngular: <T>(work: () => T) => work() };
  return new Observable<unknown>((subscriber) => {
    const parseHere = () => {
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch (error) {
        subscriber.error(error);
        return;
      }
      subscriber.next(value);
      subscriber.complete();
    };

    const worker =
      text.length >= (options.minLength ?? OFF_THREAD_MIN_LENGTH)
        ? zone.runOutsideAngular(() => (options.startWorker ?? startParserWorker)())
        : null;
    if (worker === null) {
      parseHere();
      return undefined;
    }

    const elements: unknown[] = [];
    let finished = false;
    const finish = (deliver: () => void) => {
      finished = true;
      worker.terminate();
      zone.run(deliver);
    };
    zone.runOutsideAngular(() => {
      worker.onmessage = ({ data }) => {
        if (finished) return;
        switch (data.kind) {
          case 'part':
            for (const element of data.elements) elements.push(element);
            break;
          case 'end':
            finish(() => {
              subscriber.next(elements);
              subscriber.complete();
            });
            break;
          case 'whole':
            finish(() => {
              subscriber.next(data.value);
              subscriber.complete();
            });
            break;
          case 'error':
            finish(() => subscriber.error(new SyntaxError(data.message)));
            break;
        }
      };
      worker.onerror = () => {
        if (finished || elements.length > 0) {
          if (!finished) finish(() => subscriber.error(new Error('The JSON parser stopped halfway')));
          return;
        }
        // The worker did not run at all (refused, say): the page parses after all.
        finish(parseHere);
      };
      worker.postMessage(text);
    });
    return () => {
      if (!finished) {
        finished = true;
        worker.terminate();
      }
    };
  });
}
