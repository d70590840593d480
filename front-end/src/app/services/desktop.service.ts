import { inject, Injectable } from '@angular/core';

import { errorText } from '../frame/shared/error-text';
import { invalidPathError } from '../install/game-files/path-pieces';
import { cmdLiteralArgument } from './cmd-argument';
import { NativeCommands } from './native-commands';
import { OpenDialogOptions, PLATFORM } from './platform';

/** Outcome of a program run through the command interpreter. */
export interface RunCmdResult {
  isSuccess: boolean;
  /** Exit code; -1 when the process ended without one; 0 when it was only started. */
  code: number;
}

/**
 * What the launcher asks of the desktop around it: running programs through
 * the command interpreter (the only way the front-end starts one), opening
 * files, folders and web addresses, the file chooser, and pinging a server.
 */
@Injectable({ providedIn: 'root' })
export class DesktopService {
  private readonly platform = inject(PLATFORM);
  private readonly commands = inject(NativeCommands);

  /**
   * Runs the command interpreter with the caller's arguments, each made
   * literal, followed by "&& exit %ERRORLEVEL%" so that the interpreter ends
   * with the program's exit code. With success codes it waits for the end;
   * without, it answers as soon as the process has started.
   */
  async runCmd(args: readonly string[], successCodes: readonly number[] = []): Promise<RunCmdResult> {
    const argv = [...args.map(cmdLiteralArgument), '&&', 'exit', '%ERRORLEVEL%'];
    if (successCodes.length === 0) {
      await this.platform.shell.spawn('cmd', argv);
      return { isSuccess: true, code: 0 };
    }
    const output = await this.platform.shell.execute('cmd', argv);
    const code = output.code ?? -1;
    return { isSuccess: output.code !== null && successCodes.includes(code), code };
  }

  /**
   * Opens a file, folder or web address with the system's handler, without
   * waiting for it. Web addresses come from the catalogue, so only http and
   * https ones are opened.
   */
  openPath(path: string): void {
    const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(path)?.[1];
    if (scheme !== undefined && scheme.length > 1 && !/^https?$/i.test(scheme)) {
      console.warn(`Not opening an address of the scheme "${scheme}"`);
      return;
    }
    this.platform.openPath(path);
  }

  async openExistingFolder(path: string): Promise<void> {
    if (!(await this.platform.fs.exists(path))) throw invalidPathError(path);
    this.openPath(path);
  }

  openExecutableDialog(): Promise<string> {
    return this.pickPath({ directory: false, multiple: false, filters: [{ name: 'game.exe', extensions: ['exe'] }] });
  }

  openFolderDialog(): Promise<string> {
    return this.pickPath({ directory: true, multiple: false });
  }

  /** Round-trip time to the address in milliseconds. */
  pingServerAddress(address: string): Promise<number> {
    return this.commands.run('ping_server', { ip: address });
  }

  private async pickPath(options: OpenDialogOptions): Promise<string> {
    try {
      const chosen = await this.platform.dialog.open(options);
      if (Array.isArray(chosen)) return chosen[0] ?? '';
      return chosen ?? '';
    } catch (failure) {
      console.warn(`The file dialog failed: ${errorText(failure)}`);
      return '';
    }
  }
}
