// The customer accounts a payment may be written to: the list, whether it could be read, and an account made on
// the spot from a typed name. The bill's payment and the counter sale share it.

import { friendlyError } from "$lib/commands/errors";

export interface Account {
  local_id: number;
  name: string;
  balance: number;
}

export interface AccountCommands {
  arListAccounts(): Promise<Account[]>;
  arCreateAccount(a: { input: { name: string } }): Promise<Account>;
}

export class AccountBook {
  list = $state<Account[]>([]);
  failed = $state(false);
  newName = $state("");
  creating = $state(false);

  #commands: AccountCommands;
  #order: (list: Account[]) => Account[];

  constructor(
    commands: AccountCommands,
    order: (list: Account[]) => Account[] = (list) => list,
  ) {
    this.#commands = commands;
    this.#order = order;
  }

  /** The one account's id when there is exactly one, the choice made for the cashier. */
  get only(): number | null {
    return this.list.length === 1 ? this.list[0].local_id : null;
  }

  async load(): Promise<void> {
    try {
      const list = await this.#commands.arListAccounts();
      this.list = Array.isArray(list) ? this.#order(list) : [];
      this.failed = false;
    } catch {
      this.list = [];
      this.failed = true;
    }
  }

  /** Makes the typed account and reads the list again: its id, or null when nothing was typed or it failed. */
  async create(fail: (message: string) => void): Promise<number | null> {
    const name = this.newName.trim();
    if (name === "" || this.creating) return null;
    this.creating = true;
    try {
      const made = await this.#commands.arCreateAccount({ input: { name } });
      await this.load();
      this.newName = "";
      return made.local_id;
    } catch (err) {
      fail(friendlyError(err));
      return null;
    } finally {
      this.creating = false;
    }
  }
}
