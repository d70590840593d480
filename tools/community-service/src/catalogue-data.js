// The games, news and servers that the service offers. Addresses inside the
// records point back at the service itself (never anywhere else), so they are
// built from the ports the service actually listens on.

export const FIXTURE_GAMES = [
  {
    id: 'imr',
    name: 'Iron Meridian',
    type: 'crv-game',
    colour: '#c0392b',
    versions: ['1.0.0.0', '1.1.0.0'],
    bigFileBytes: 4 * 1024 * 1024,
    channels: [{ id: 'release', name: 'Release' }],
    extendedData: [],
  },
  {
    id: 'cvf',
    name: 'Cobalt Vale Front',
    type: 'crv-game-cvf', // the game that needs a signed-in account
    colour: '#2e86c1',
    versions: ['1.0.0.0', '1.1.0.0'],
    bigFileBytes: 256 * 1024,
    packagesNeedAccount: true,
    channels: [{ id: 'release', name: 'Release' }],
    // Shown only to a signed-in user, so a sign-in visibly reloads the catalogue.
    accountChannels: [{ id: 'testing', name: 'Testing', serverchannel: 'testing' }],
    extendedData: [],
  },
  {
    id: 'lh',
    name: 'Lantern Hollow',
    type: 'crv-game',
    colour: '#d68910',
    versions: ['2.0.0.0', '2.1.0.0'],
    bigFileBytes: 64 * 1024,
    channels: [{ id: 'release', name: 'Release' }],
    extendedData: [{ name: 'application.isservicable', value: 'false' }],
  },
  {
    id: 'otr',
    name: 'Outrider',
    type: 'crv-game',
    colour: '#7d8c3c',
    versions: ['1.0.0.0', '1.1.0.0'],
    bigFileBytes: 128 * 1024,
    channels: [
      { id: 'release', name: 'Release' },
      { id: 'legacy', name: 'Legacy', serverchannel: 'legacy', 'render-height-limit': '720' },
    ],
    extendedData: [
      { name: 'serverchannel', value: 'release' },
      { name: 'usesOtrFolder', value: 'true' },
      { name: 'registry-override', value: 'Corvane\\Outrider' },
      { name: 'render-height-limit', value: '1080' },
    ],
  },
];

// A record of another category: the launcher drops it.
export const OTHER_APPLICATIONS = [
  {
    id: 'map-tools',
    name: 'Map Tools',
    category: 'tools',
    type: 'crv-tool',
    channels: [{ id: 'release', name: 'Release', 'current-version': '0.9.0.0' }],
    'extended-data': [],
    'web-links': [],
  },
];

export const DEPENDENCY_NAME = 'corvane-runtime.zip';

// Text that must show literally wherever the launcher displays outside data.
export const HOSTILE_TEXT = '<img src=x onerror="document.title=\'pwned\'">';

const NEWS = {
  'launcher-home': [
    {
      title: 'Welcome to the Corvane Launcher',
      blurb: "Install, update and play the community's games from one place.",
      date: '12 Jan 2026',
    },
    { title: 'Server hub maintenance', blurb: 'The hub moves to new hardware this weekend; the mirror stays up.', date: '8 Jan 2026' },
    { title: HOSTILE_TEXT, blurb: `Outside text such as ${HOSTILE_TEXT} shows as typed.`, date: HOSTILE_TEXT },
  ],
  imr: [
    { title: 'Iron Meridian 1.1 released', blurb: 'New island map, faster tanks, and one file fewer.', date: '15 Jan 2026' },
    { title: 'Iron Meridian clan cup', blurb: 'Sign-ups are open until the end of the month.', date: '2 Jan 2026' },
  ],
  cvf: [{ title: 'Cobalt Vale Front test channel', blurb: 'Signed-in players can now try the testing channel.', date: '10 Jan 2026' }],
  lh: [{ title: 'Lantern Hollow installs can be imported', blurb: 'Point the launcher at your existing folder.', date: '5 Jan 2026' }],
};

export function newsFor(category, baseUrl) {
  const items = NEWS[category] ?? [];
  return items.map((item, i) => {
    const topic = `${category}-${i + 1}`;
    return {
      'topic-id': topic,
      title: item.title,
      blurb: item.blurb,
      uri: `${baseUrl}/news/${encodeURIComponent(topic)}`,
      image: `${baseUrl}/img/${encodeURIComponent(topic)}.png`,
      date: item.date,
    };
  });
}

export function newsColour(topic) {
  const game = FIXTURE_GAMES.find((g) => topic.startsWith(`${g.id}-`));
  return game?.colour ?? '#5d6d7e';
}

// currentVersions: Map "<game>/<channel>" -> version; signedIn: boolean
export function applicationRecords({ baseUrl, currentVersions, signedIn }) {
  const games = FIXTURE_GAMES.map((game) => {
    const channels = [...game.channels, ...(signedIn ? (game.accountChannels ?? []) : [])].map((channel) => ({
      ...channel,
      'current-version': currentVersions.get(`${game.id}/${channel.id}`) ?? game.versions.at(-1),
    }));
    return {
      id: game.id,
      name: game.name,
      category: 'games',
      type: game.type,
      channels,
      'extended-data': [{ name: 'colour', value: game.colour }, ...game.extendedData],
      'web-links': [
        { name: 'Website', uri: `${baseUrl}/news/${game.id}-site` },
        { name: 'Forum', uri: `${baseUrl}/forum/index.php?showforum=${game.id}` },
      ],
    };
  });
  return [...games, ...OTHER_APPLICATIONS];
}

function teamsAndPlayers(count, teamNames, nickPrefix, extraNick) {
  const teams = teamNames.map((name, id) => ({ id, name, score: 10 * (id + 1), kills: 3 * (id + 2), deaths: 2 * (id + 1) }));
  const players = [];
  for (let i = 0; i < count; i += 1) {
    players.push({
      nick: i === 0 && extraNick ? extraNick : `${nickPrefix}${i + 1}`,
      team: teams.length ? i % teams.length : 0,
      score: (i * 37) % 50,
      kills: (i * 7) % 13,
      deaths: (i * 5) % 11,
    });
  }
  return { teams, players };
}

function hubServer({
  id,
  game,
  channel,
  address,
  port,
  region,
  name,
  map,
  players,
  maxplayers,
  password,
  teams = ['Allies', 'Axis'],
  extraNick,
}) {
  return {
    id,
    game,
    channel,
    address,
    port,
    region,
    status: {
      name,
      map,
      numplayers: players,
      maxplayers,
      password,
      started: '2026-01-15T18:00:00Z',
      estimatedEndTime: '2026-01-15T18:30:00Z',
      remaining: '1200',
      ...teamsAndPlayers(players, teams, `${game}-player-`, extraNick),
    },
  };
}

// The game-server hub's answer (also its mirror's).
export function hubServers() {
  return [
    hubServer({
      id: 'hub-imr-1',
      game: 'imr',
      channel: 'release',
      address: '127.0.0.2',
      port: 7777,
      region: 'Europe',
      name: 'Iron Meridian | Official #1',
      map: 'IM_Harbour',
      players: 12,
      maxplayers: 32,
      password: false,
    }),
    hubServer({
      id: 'hub-imr-2',
      game: 'imr',
      channel: 'release',
      address: '127.0.0.3',
      port: 7777,
      region: 'North America',
      name: 'Iron Meridian | Full House',
      map: 'IM_Ridge',
      players: 32,
      maxplayers: 32,
      password: false,
    }),
    hubServer({
      id: 'hub-cvf-1',
      game: 'cvf',
      channel: 'release',
      address: '127.0.0.4',
      port: 7780,
      region: 'Europe',
      name: 'Cobalt Vale Front Clan Night',
      map: 'CVF_Quarry',
      players: 4,
      maxplayers: 16,
      password: true,
    }),
    hubServer({
      id: 'hub-cvf-2',
      game: 'cvf',
      channel: 'testing',
      address: '127.0.0.4',
      port: 7781,
      region: 'Europe',
      name: 'Cobalt Vale Front Test',
      map: 'CVF_Dam',
      players: 2,
      maxplayers: 16,
      password: false,
    }),
    hubServer({
      id: 'hub-otr-1',
      game: 'otr',
      channel: 'release',
      address: '127.0.0.5',
      port: 4711,
      region: 'Asia',
      name: 'Outrider Classic',
      map: 'Canyon',
      players: 6,
      maxplayers: 24,
      password: false,
    }),
    hubServer({
      id: 'hub-lh-1',
      game: 'lh',
      channel: 'release',
      address: '127.0.0.6',
      port: 9000,
      region: 'Oceania',
      name: 'Lantern Hollow Co-op',
      map: 'Hollow',
      players: 8,
      maxplayers: 8,
      password: true,
      teams: ['Keepers'],
    }),
    hubServer({
      id: 'hub-imr-3',
      game: 'imr',
      channel: 'release',
      address: '127.0.0.7',
      port: 7777,
      region: 'Europe',
      name: HOSTILE_TEXT,
      map: HOSTILE_TEXT,
      players: 3,
      maxplayers: 16,
      password: false,
      extraNick: HOSTILE_TEXT,
    }),
    { id: 'hub-imr-quiet', game: 'imr', channel: 'release', address: '127.0.0.8', port: 7777, region: 'Europe' },
  ];
}

// A large hub answer for the "many-servers" scenario: `count` servers of the
// catalogue's games, each on an address of its own on loopback, with names
// numbered from 1 so that a search can pick one out.
const MANY_SERVER_GAMES = [
  { game: 'imr', channel: 'release', label: 'Iron Meridian', map: 'IM_Harbour', port: 7777 },
  { game: 'cvf', channel: 'release', label: 'Cobalt Vale Front', map: 'CVF_Quarry', port: 7780 },
  { game: 'otr', channel: 'release', label: 'Outrider', map: 'Canyon', port: 4711 },
  { game: 'lh', channel: 'release', label: 'Lantern Hollow', map: 'Hollow', port: 9000 },
];
const MANY_SERVER_REGIONS = ['Europe', 'North America', 'Asia', 'Oceania', 'South America'];

export function manyHubServers(count) {
  const servers = [];
  for (let i = 0; i < count; i += 1) {
    const kind = MANY_SERVER_GAMES[i % MANY_SERVER_GAMES.length];
    const maxplayers = 8 + (i % 5) * 8;
    servers.push(
      hubServer({
        id: `hub-many-${i + 1}`,
        game: kind.game,
        channel: kind.channel,
        address: `127.1.${Math.floor(i / 250)}.${(i % 250) + 1}`,
        port: kind.port,
        region: MANY_SERVER_REGIONS[i % MANY_SERVER_REGIONS.length],
        name: `${kind.label} Community #${String(i + 1).padStart(5, '0')}`,
        map: kind.map,
        players: (i * 7) % (maxplayers + 1),
        maxplayers,
        password: i % 9 === 0,
      }),
    );
  }
  return servers;
}

function communityServer({ ip, hostport, hostname, mapname, teams, maxplayers, password }) {
  return {
    ip,
    hostport,
    hostname,
    mapname,
    players: teams.map((team, i) => ({ name: `guest${i + 1}`, team, score: String((i * 3) % 20) })),
    maxplayers,
    password,
  };
}

// The outside community's public list: every number is a decimal text.
export function communityServers() {
  return [
    communityServer({
      ip: '127.0.0.20',
      hostport: '27015',
      hostname: 'Outrider Public',
      mapname: 'Canyon',
      teams: ['0', '0', '0'],
      maxplayers: '16',
      password: '0',
    }),
    communityServer({
      ip: '127.0.0.21',
      hostport: '27015',
      hostname: 'Lantern Hollow Test',
      mapname: 'Hollow',
      teams: ['1', '1'],
      maxplayers: '8',
      password: '1',
    }),
    communityServer({
      ip: '127.0.0.22',
      hostport: '',
      hostname: 'lantern hollow test',
      mapname: 'Hollow',
      teams: [],
      maxplayers: '',
      password: '0',
    }),
    communityServer({
      ip: '127.0.0.23',
      hostport: '27016',
      hostname: 'IMR Community Night',
      mapname: 'IM_Ridge',
      teams: ['1', '0', '1', '0'],
      maxplayers: '4',
      password: '0',
    }),
    communityServer({
      ip: '127.0.0.24',
      hostport: '27017',
      hostname: 'Weekend Fun',
      mapname: 'FSO_Glacier',
      teams: ['0', '1'],
      maxplayers: '20',
      password: '0',
    }),
    communityServer({
      ip: '127.0.0.25',
      hostport: '27018',
      hostname: 'Sandfall Dunes',
      mapname: 'Dunes',
      teams: ['0'],
      maxplayers: '12',
      password: '1',
    }),
    // Same address and port as a hub server, under another name.
    communityServer({
      ip: '127.0.0.2',
      hostport: '7777',
      hostname: 'Renamed Harbour',
      mapname: 'Canyon',
      teams: ['0', '1'],
      maxplayers: '32',
      password: '0',
    }),
  ];
}
