/** The community service hosts of one build profile, each as host or host:port (always reached over https). */
export interface ServiceHosts {
  readonly launcherApi: string;
  readonly launcherApiMirror: string;
  readonly serverHub: string;
  readonly serverHubMirror: string;
  readonly publicServerList: string;
}

/** Which set of hosts the build was made for: the real services or the local community service. */
export type HostProfile = 'release' | 'local';
