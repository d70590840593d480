// What the service was asked, in order, for tests to assert on (which host
// answered, with which body and which kind of bearer token). Passwords and
// tokens in bodies are replaced before they are kept.
const LIMIT = 10_000;
const SECRET_MEMBERS = ['password', 'refreshToken'];

export function redactBody(raw) {
  let text = raw;
  for (const member of SECRET_MEMBERS) {
    // the value is JSON text; replace the whole string, escapes included
    text = text.replace(new RegExp(`("${member}"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, 'g'), '$1"<redacted>"');
  }
  return text;
}

export class RequestLog {
  constructor() {
    this.entries = [];
    this.nextSeq = 1;
  }

  add(entry) {
    const record = { seq: this.nextSeq, time: new Date().toISOString(), ...entry };
    this.nextSeq += 1;
    this.entries.push(record);
    if (this.entries.length > LIMIT) {
      this.entries.splice(0, this.entries.length - LIMIT);
    }
    return record;
  }

  query({ since = 0, service, route } = {}) {
    return this.entries.filter((e) => e.seq > since && (!service || e.service === service) && (!route || e.route === route));
  }

  clear() {
    this.entries = [];
  }
}
