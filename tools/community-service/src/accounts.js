// Community accounts for the demo and the tests. The passwords are fixture
// data, documented in the README; one holds the characters that form decoding
// would mangle, so a test can prove that the body reaches the service as typed.
// Refresh tokens rotate: each token sign-in answers a new one and the old one
// stops working. Issued refresh tokens are kept in the state folder so that a
// launcher keeps its session across restarts of the service.
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { writeFile, rename } from 'node:fs/promises';

export const DEMO_ACCOUNTS = [
  { userid: 1001, username: 'demo', password: 'corvane-demo' },
  { userid: 1002, username: 'pilot', password: 'p&ss=w+rd%1' },
];

const token = () => randomBytes(24).toString('base64url');

export class Accounts {
  constructor(tokenFile) {
    this.tokenFile = tokenFile;
    this.refreshTokens = new Map(); // token -> userid
    this.accessTokens = new Map(); // token -> userid
    if (tokenFile && existsSync(tokenFile)) {
      try {
        const saved = JSON.parse(readFileSync(tokenFile, 'utf8'));
        for (const [value, userid] of Object.entries(saved.refreshTokens ?? {})) {
          this.refreshTokens.set(value, userid);
        }
      } catch {
        // an unreadable token file only means everyone signs in again
      }
    }
  }

  async save() {
    if (!this.tokenFile) {
      return;
    }
    const temporary = `${this.tokenFile}.tmp`;
    await writeFile(temporary, JSON.stringify({ refreshTokens: Object.fromEntries(this.refreshTokens) }), { mode: 0o600 });
    await rename(temporary, this.tokenFile);
  }

  async issue(account) {
    const refreshToken = token();
    const accessToken = token();
    this.refreshTokens.set(refreshToken, account.userid);
    this.accessTokens.set(accessToken, account.userid);
    await this.save();
    return { userid: account.userid, username: account.username, refreshToken, accessToken };
  }

  // Returns the sign-in reply: the tokens, or { error } when refused.
  async signIn(request) {
    if (typeof request?.refreshToken === 'string') {
      const userid = this.refreshTokens.get(request.refreshToken);
      const account = DEMO_ACCOUNTS.find((a) => a.userid === userid);
      if (!account) {
        return { error: true };
      }
      this.refreshTokens.delete(request.refreshToken);
      return this.issue(account);
    }
    const account = DEMO_ACCOUNTS.find((a) => a.username === request?.username);
    if (!account || typeof request.password !== 'string' || account.password !== request.password) {
      return { error: 'Invalid credentials' };
    }
    return this.issue(account);
  }

  // "absent", "empty", "valid" or "invalid" for an Authorization header value.
  classify(authorization) {
    if (authorization === undefined) {
      return { state: 'absent', userid: 0 };
    }
    if (authorization === '') {
      return { state: 'empty', userid: 0 };
    }
    const match = /^Bearer (.+)$/.exec(authorization);
    const userid = match ? this.accessTokens.get(match[1]) : undefined;
    return userid ? { state: 'valid', userid } : { state: 'invalid', userid: 0 };
  }

  async revokeRefreshTokens() {
    this.refreshTokens.clear();
    await this.save();
  }
}
