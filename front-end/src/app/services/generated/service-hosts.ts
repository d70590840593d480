// Generated from configuration/hosts.json by tools/write-hosts.mjs; do not edit.
import type { HostProfile, ServiceHosts } from '../service-hosts.model';

export const hostProfile: HostProfile = "release";

export const serviceHosts: ServiceHosts = {
  launcherApi: "launcher-api.corvane.invalid",
  launcherApiMirror: "launcher-api-mirror.corvane.invalid",
  serverHub: "server-hub.corvane.invalid",
  serverHubMirror: "server-hub-mirror.corvane.invalid",
  publicServerList: "public-server-list.corvane.invalid",
};
