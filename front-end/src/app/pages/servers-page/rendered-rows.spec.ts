import { allowedRange, RowAllowance, RowRange } from './rendered-rows';

describe('allowedRange', () => {
  it.each<[string, RowRange, number, number, RowRange]>([
    ['all of it when it fits', { start: 10, end: 40 }, 30, 15, { start: 10, end: 40 }],
    ['nothing while nothing is allowed', { start: 0, end: 30 }, 0, 0, { start: 0, end: 0 }],
    ['from the top of a list not scrolled', { start: 0, end: 30 }, 8, 0, { start: 0, end: 8 }],
    ['from the first row in view', { start: 95, end: 125 }, 8, 100, { start: 100, end: 108 }],
    ['the last rows when fewer than allowed follow the first in view', { start: 95, end: 125 }, 8, 120, { start: 117, end: 125 }],
  ])('%s', (_what, range, allowed, firstVisible, expected) => {
    expect(allowedRange(range, allowed, firstVisible)).toEqual(expected);
  });
});

describe('RowAllowance', () => {
  /** A yield that waits until the test lets the next task run. */
  function steppedYield(): { yieldToPage: () => Promise<void>; runTask: () => Promise<void> } {
    const waiting: (() => void)[] = [];
    return {
      yieldToPage: () => new Promise<void>((resolve) => waiting.push(resolve)),
      runTask: async () => {
        waiting.shift()?.();
        // Lets the allowance's continuation run.
        await Promise.resolve();
        await Promise.resolve();
      },
    };
  }

  it('grows by its step in each task until it covers what is wanted, and restarts from a given count', async () => {
    const { yieldToPage, runTask } = steppedYield();
    const allowance = new RowAllowance(yieldToPage, 8);
    allowance.want(20);
    const seen = [allowance.value()];
    for (let task = 0; task < 5; task += 1) {
      await runTask();
      seen.push(allowance.value());
    }
    expect(seen).toEqual([0, 8, 16, 24, 24, 24]);
    await allowance.settled();

    allowance.restart(8);
    expect(allowance.value()).toBe(8);
    await runTask();
    await runTask();
    expect(allowance.value()).toBe(24);
    // Less wanted later (a shorter list) leaves it as it is.
    allowance.want(5);
    expect(allowance.value()).toBe(24);
  });

  it('stops growing once stopped', async () => {
    const { yieldToPage, runTask } = steppedYield();
    const allowance = new RowAllowance(yieldToPage, 8);
    allowance.want(20);
    allowance.stop();
    await runTask();
    await allowance.settled();
    expect(allowance.value()).toBe(0);
  });
});
