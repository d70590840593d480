// Options of the unit tests that the Angular builder does not set itself.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    // A test's time-out only has to catch a hang. The default of 5 s fails
    // sound tests on a loaded machine (the first test of a file also pays for
    // compiling its components); no test relies on it.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
