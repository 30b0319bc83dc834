// A list a tab reads on entry and by "Yenile": its rows, the loading flag, and the failure as a toast.

import { friendlyError } from "$lib/commands/errors";
import { showToast } from "$lib/stores/toasts.svelte";

export class RemoteList<T> {
  items = $state<T[]>([]);
  loading = $state(false);
  #read: () => Promise<T[] | null>;
  #failure: string;
  #emptyOnFailure: boolean;

  /** `failure` is the toast's text before the message; `emptyOnFailure` drops the rows shown before. */
  constructor(
    read: () => Promise<T[] | null>,
    failure: string,
    emptyOnFailure = false,
  ) {
    this.#read = read;
    this.#failure = failure;
    this.#emptyOnFailure = emptyOnFailure;
  }

  load = async (): Promise<void> => {
    this.loading = true;
    try {
      const list = await this.#read();
      this.items = Array.isArray(list) ? list : [];
    } catch (e) {
      if (this.#emptyOnFailure) this.items = [];
      showToast("err", `${this.#failure}: ${friendlyError(e)}`);
    } finally {
      this.loading = false;
    }
  };
}
