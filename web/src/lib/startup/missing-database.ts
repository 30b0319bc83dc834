import { pos } from "$lib/commands/api";

export interface OfferedBackup {
  path: string;
  created_at: string;
  size_bytes: number;
  sha256: string;
}

/** What the program answers while it waits for a database; null when it has one. */
export interface MissingDatabaseView {
  folder: string;
  db_path: string;
  backups: OfferedBackup[];
}

/** The waiting start, or null; a failed call counts as a database present, as before this check. */
export async function missingDatabase(): Promise<MissingDatabaseView | null> {
  try {
    return (await pos.missingDatabase<MissingDatabaseView | null>()) ?? null;
  } catch {
    return null;
  }
}
