// The game-server hub (and its mirror) and the outside community's public
// server list of the base game.
import { communityServers, hubServers, manyHubServers } from '../catalogue-data.js';
import { jsonReply } from './service-server.js';

export function hubRoutes() {
  const listings = async ({ scenario }) => jsonReply(scenario?.mode === 'many-servers' ? manyHubServers(scenario.count) : hubServers());
  return [{ id: 'listings', method: 'GET', path: '/listings/getAll/v2', body: 'none', handler: listings }];
}

export function publicListRoutes() {
  const outrider = async () => jsonReply(communityServers());
  return [{ id: 'outrider', method: 'GET', path: '/outrider', body: 'none', handler: outrider }];
}
