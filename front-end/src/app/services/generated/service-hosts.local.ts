// Generated from configuration/hosts.json by tools/write-hosts.mjs; do not edit.
import type { HostProfile, ServiceHosts } from '../service-hosts.model';

export const hostProfile: HostProfile = "local";

export const serviceHosts: ServiceHosts = {
  launcherApi: "127.0.0.1:47811",
  launcherApiMirror: "127.0.0.1:47812",
  serverHub: "127.0.0.1:47813",
  serverHubMirror: "127.0.0.1:47814",
  publicServerList: "127.0.0.1:47815",
};
