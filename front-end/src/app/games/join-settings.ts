import { cvfJoinPassword } from '../services/generated/game-settings';

/**
 * Password for joining the passworded servers of the account game type: one
 * password for all of them, never asked of the user. It is a build setting
 * (configuration/game-settings.json), not a constant of the code.
 */
export const CVF_JOIN_PASSWORD = cvfJoinPassword;
