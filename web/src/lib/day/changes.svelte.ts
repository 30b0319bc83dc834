// The day cards tell each other that the drawer changed: a cross-day refund or an expense writes a movement that
// the cash card lists.

export const drawerChanges = $state({ version: 0 });

export function drawerChanged(): void {
  drawerChanges.version++;
}
