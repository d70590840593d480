import { of } from 'rxjs';

import { MessageDialog } from '../../services/dialogs/message-dialog';

/** A dialog service that records what opens and answers confirm dialogs from a list. */
export class RecordingDialogs {
  readonly opened: { component: unknown; config: unknown; closed: boolean }[] = [];
  readonly answers: unknown[] = [];

  open(component: unknown, config?: unknown) {
    const entry = { component, config, closed: false };
    this.opened.push(entry);
    return {
      close: () => {
        entry.closed = true;
      },
      afterClosed: () => of(this.answers.shift()),
    };
  }

  messages(): { title: string; message: string }[] {
    return this.opened
      .filter((entry) => entry.component === MessageDialog)
      .map((entry) => (entry.config as { data: { title: string; message: string } }).data);
  }
}
