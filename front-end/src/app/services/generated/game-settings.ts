// Generated from configuration/game-settings.json by tools/write-hosts.mjs; do not edit.

/** The one password for the passworded servers of the account game type; the user is never asked for it. */
export const cvfJoinPassword = "corvane";
