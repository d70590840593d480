/** One choice of an exclusion filter: a game id or a region name. */
export interface FilterOption {
  id: string;
  /** A picture shown instead of the id; for a game, its icon as a data URL. */
  image?: string;
}
