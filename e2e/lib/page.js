// The launcher's embedded page as tests reach it: waiting for it to be ready
// and calling the host through its bridge (window.__CORVANE_BRIDGE__).

// The embedded page has loaded and the bridge is there.
export async function pageReady(session) {
  await session.waitFor(async () => (await session.url()).startsWith('corvane:'), { what: 'the embedded page' });
  await session.waitFor(() => session.execute('return document.readyState === "complete" && !!window.__CORVANE_BRIDGE__;'), {
    what: 'the page bridge',
  });
}

// Calls bridge[method](...args) in the page. Answers { value } when it
// resolves or { error } with the rejection's reason unchanged, so a test sees
// whether the page got a text. A value of undefined arrives as a missing key.
function bridgeCall(session, method, args, timeoutMs) {
  return session.executeAsync(
    `
    const [method, args, done] = arguments;
    window.__CORVANE_BRIDGE__[method](...args).then(
      (value) => done({ value }),
      (error) => done({ error }));`,
    [method, args],
    timeoutMs,
  );
}

// A command of the host: invoke(command, args).
export function invoke(session, command, args, timeoutMs = 60_000) {
  return bridgeCall(session, 'invoke', [command, args], timeoutMs);
}

// A platform operation, judged by the grant table: call(service, operation, args).
export function platformCall(session, service, operation, args, timeoutMs = 60_000) {
  return bridgeCall(session, 'call', [service, operation, args], timeoutMs);
}
