// The stock items as the program lists them, and the search over them, for the screens that show the whole stock.

import type { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import { byName, searchStock, type StockItem } from "./stock";

export class StockList {
  items = $state<StockItem[]>([]);
  loading = $state(true);
  loadError = $state<string | null>(null);
  search = $state("");
  readonly searching = $derived(this.search.trim() !== "");
  readonly shown = $derived(byName(searchStock(this.items, this.search)));

  constructor(
    private readonly deps: { commands: Pick<typeof pos, "stockList"> },
  ) {}

  async load(): Promise<void> {
    this.loading = true;
    this.loadError = null;
    try {
      const answer = await this.deps.commands.stockList<StockItem[]>();
      this.items = Array.isArray(answer) ? answer : [];
    } catch (e) {
      this.loadError = `Stok yüklenemedi: ${friendlyError(e)}`;
    } finally {
      this.loading = false;
    }
  }
}
