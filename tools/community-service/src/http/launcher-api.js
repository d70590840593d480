// The launcher API (and its mirror, which answers the same): catalogue,
// packages and their details, sign-in, news, and the launcher's update feed
// with the update's file. Pages and pictures that the records link to are
// served here too, so nothing the launcher is shown points off this machine.
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { applicationRecords, newsFor, newsColour, FIXTURE_GAMES, HOSTILE_TEXT } from '../catalogue-data.js';
import { makePng } from '../images.js';
import { withDependencyChecksums } from '../fixtures/manifest.js';
import { HttpError, jsonReply } from './service-server.js';

const PIECE = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const TEXT_TYPES = { '.ico': 'image/x-icon', '.xml': 'application/xml', '.json': 'application/json' };

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function htmlPage(title, paragraph) {
  return {
    status: 200,
    contentType: 'text/html; charset=utf-8',
    body:
      `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
      `<body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(paragraph)}</p></body></html>\n`,
  };
}

function optionalText(value, name) {
  if (value === undefined || value === null) {
    return null;
  }
  if (typeof value !== 'string') {
    throw new HttpError(400, `"${name}" must be a string`);
  }
  return value;
}

// The package file a request names, or null when a piece is unusable. Pieces
// never lead out of the package folder.
function packageFile(packagesDir, item) {
  const pieces = [item.category, item.subcategory, item.version, item.name].filter((piece) => piece !== null && piece !== undefined);
  if (typeof item.category !== 'string' || typeof item.name !== 'string') {
    return null;
  }
  if (!pieces.every((piece) => typeof piece === 'string' && PIECE.test(piece) && !piece.includes('..'))) {
    return null;
  }
  return path.join(packagesDir, ...pieces);
}

async function fileSize(file) {
  try {
    const info = await stat(file);
    return info.isFile() ? info.size : null;
  } catch {
    return null;
  }
}

function needsAccount(item) {
  const game = FIXTURE_GAMES.find((g) => g.id === item.subcategory);
  return item.category === 'games' && Boolean(game?.packagesNeedAccount) && item.name !== `${game.id}.ico`;
}

export function launcherApiRoutes({ fixtures, accounts, state }) {
  const packagesDir = fixtures.packagesDir;
  const dependencyChecksums = new Map((fixtures.dependencies ?? []).map((d) => [d.name, d.sha256]));

  // The file that answers a package request: in the "world-case" and "win32"
  // scenarios the other form of a package when there is one, else the package
  // itself.
  const variants = { 'world-case': fixtures.variants?.worldCase, win32: fixtures.variants?.win32 };
  const servedFile = async (item, scenario) => {
    const variantDir = Object.hasOwn(variants, scenario?.mode ?? '') ? variants[scenario.mode]?.dir : null;
    if (variantDir) {
      const variant = packageFile(variantDir, item);
      if (variant && (await fileSize(variant)) !== null) {
        return variant;
      }
    }
    return packageFile(packagesDir, item);
  };

  const getApplications = async ({ auth, baseUrl }) =>
    jsonReply({
      applications: applicationRecords({
        baseUrl,
        currentVersions: state.currentVersions,
        signedIn: auth.state === 'valid',
      }),
    });

  const getPackage = async ({ json, auth, scenario }) => {
    const item = {
      name: json?.name,
      category: json?.category,
      subcategory: optionalText(json?.subcategory, 'subcategory'),
      version: optionalText(json?.version, 'version'),
    };
    if (typeof item.name !== 'string' || typeof item.category !== 'string') {
      throw new HttpError(400, '"name" and "category" are required strings');
    }
    const file = await servedFile(item, scenario);
    const size = file ? await fileSize(file) : null;
    if (size === null) {
      throw new HttpError(404, `no package ${JSON.stringify(item)}`);
    }
    if (scenario?.mode === 'needs-account' && needsAccount(item) && auth.state !== 'valid') {
      throw new HttpError(401, "this game's packages need a signed-in account");
    }
    let body = await readFile(file);
    if (scenario?.mode === 'wrongsize' && body.length > 0) {
      body = body.subarray(0, body.length - 1);
    }
    if (scenario?.mode === 'dependency-checksum' && item.name === 'manifest.xml') {
      body = Buffer.from(withDependencyChecksums(body.toString('utf8'), dependencyChecksums));
    }
    return { status: 200, contentType: TEXT_TYPES[path.extname(file)] ?? 'application/octet-stream', body };
  };

  const getPackageDetails = async ({ json, scenario }) => {
    if (!Array.isArray(json?.packages)) {
      throw new HttpError(400, '"packages" must be a list');
    }
    const packages = [];
    for (const requested of json.packages) {
      const item = {
        name: requested?.name ?? null,
        category: requested?.category ?? null,
        subcategory: requested?.subcategory ?? null,
        version: requested?.version ?? null,
      };
      const file = await servedFile(item, scenario);
      // An unknown package gets size 0, which the launcher refuses as incomplete.
      let size = (file && (await fileSize(file))) ?? 0;
      if (scenario?.mode === 'wrongsize' && size > 0) {
        size += 1;
      }
      packages.push({ ...item, size });
    }
    return jsonReply({ packages });
  };

  const userLogin = async ({ json, scenario }) => {
    const byToken = typeof json?.refreshToken === 'string';
    if (scenario?.mode === 'refuse') {
      return jsonReply(byToken ? { error: true } : { error: 'Invalid credentials' });
    }
    const reply = await accounts.signIn(json);
    if (scenario?.mode === 'incomplete' && !reply.error) {
      return jsonReply({ ...reply, userid: 0 });
    }
    return jsonReply(reply);
  };

  const getNews = async ({ json, baseUrl }) => {
    if (typeof json?.category !== 'string') {
      throw new HttpError(400, '"category" must be a string');
    }
    return jsonReply({ news: newsFor(json.category, baseUrl) });
  };

  const launcherVersions = async ({ baseUrl }) => {
    const offer = state.updateOffer;
    if (!offer) {
      return { status: 204, body: Buffer.alloc(0) };
    }
    const entry = { url: `${baseUrl}/files/${offer.fileName}`, signature: offer.signature };
    const feed = {
      version: offer.version,
      notes: offer.notes,
      pub_date: offer.pubDate,
    };
    if (offer.form === 'flat') {
      Object.assign(feed, entry);
    } else {
      feed.platforms = Object.fromEntries(offer.targets.map((target) => [target, entry]));
    }
    return jsonReply(feed);
  };

  const updateFile = async ({ url, scenario }) => {
    const name = decodeURIComponent(url.pathname.slice('/files/'.length));
    const offer = state.updateOffer;
    if (!offer || name !== offer.fileName) {
      throw new HttpError(404, `no file ${name}`);
    }
    let body = offer.bytes;
    if (scenario?.mode === 'wrongsize' && body.length > 0) {
      body = body.subarray(0, body.length - 1);
    }
    return { status: 200, contentType: 'application/octet-stream', body };
  };

  const newsPicture = async ({ url }) => {
    const name = decodeURIComponent(url.pathname.slice('/img/'.length));
    if (!name.endsWith('.png')) {
      throw new HttpError(404, `no picture ${name}`);
    }
    return { status: 200, contentType: 'image/png', body: makePng(320, 180, newsColour(name)) };
  };

  const newsPage = async ({ url }) => {
    const topic = decodeURIComponent(url.pathname.slice('/news/'.length));
    return htmlPage(`Corvane news: ${topic}`, "This page stands in for the community's article.");
  };

  const forum = async ({ query }) =>
    htmlPage(
      'Corvane forum',
      `Stand-in forum page (${
        Object.entries(query)
          .map(([k, v]) => `${k}=${v}`)
          .join(', ') || 'index'
      }). ` + `Outside text such as ${HOSTILE_TEXT} shows as typed.`,
    );

  return [
    { id: 'get-applications', method: 'POST', path: '/apis/launcher/1/get-applications', body: 'optional-data', handler: getApplications },
    { id: 'get-package', method: 'POST', path: '/apis/launcher/1/get-package', body: 'data', handler: getPackage },
    { id: 'get-package-details', method: 'POST', path: '/apis/launcher/1/get-package-details', body: 'data', handler: getPackageDetails },
    { id: 'user-login', method: 'POST', path: '/apis/launcher/1/user-login', body: 'data', handler: userLogin },
    { id: 'get-news', method: 'POST', path: '/apis/corvane/1/get-news', body: 'data', handler: getNews },
    { id: 'get-launcher-versions', method: 'GET', path: '/apis/launcher/1/get-launcher-versions', body: 'none', handler: launcherVersions },
    { id: 'files', method: 'GET', prefix: '/files/', body: 'none', handler: updateFile },
    { id: 'img', method: 'GET', prefix: '/img/', body: 'none', handler: newsPicture },
    { id: 'news-page', method: 'GET', prefix: '/news/', body: 'none', handler: newsPage },
    { id: 'forum', method: 'GET', prefix: '/forum/', body: 'none', handler: forum },
  ];
}
