/**
 * Password for joining the passworded servers of the account game type: one
 * password for all of them, never asked of the user.
 *
 * This is a build setting, not a constant of the code: the release build
 * sets it from its configuration; the value here is the one the launcher
 * ships with.
 */
export const CVF_JOIN_PASSWORD = 'corvane';
