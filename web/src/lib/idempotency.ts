// Screens that create money records make the idempotency key themselves: one random key per attempted record,
// kept across retries of the same input and renewed when the operator changes the input.

/** A fresh key; every key a record carries is made here. */
export function newIdempotencyKey(): string {
  return crypto.randomUUID();
}

/** A key per input, for forms whose retry sends the same input again. */
export function createIdempotencyKey() {
  let key: string | null = null;
  let inputOf: string | null = null;
  return {
    /** The key for this input: the kept one while the input is unchanged, else a new one. */
    for(input: unknown): string {
      const signature = JSON.stringify(input);
      if (key === null || signature !== inputOf) {
        key = newIdempotencyKey();
        inputOf = signature;
      }
      return key;
    },
    /** After a success: the next record gets a new key. */
    done(): void {
      key = null;
      inputOf = null;
    },
  };
}
