// For views that load or run something again before the last answer came
// back (table pages, query runs): only the answer of the newest request may
// reach the screen, so rows never belong to another request than the one
// shown. `begin` marks a new request; `isCurrent` tells whether a request is
// still the newest.
export interface LatestGate {
  begin(): number;
  isCurrent(ticket: number): boolean;
  // Forgets every request, for a view that goes away or resets.
  invalidate(): void;
}

export function createLatestGate(): LatestGate {
  let newest = 0;
  return {
    begin: () => ++newest,
    isCurrent: (ticket) => ticket === newest,
    invalidate: () => {
      newest += 1;
    },
  };
}

// Runs `load` and answers its value, or `dropped` when a newer request began
// while it ran.
export async function latestOnly<T>(
  gate: LatestGate,
  load: () => Promise<T>,
): Promise<{ current: true; value: T } | { current: false }> {
  const ticket = gate.begin();
  try {
    const value = await load();
    return gate.isCurrent(ticket) ? { current: true, value } : { current: false };
  } catch (e) {
    if (!gate.isCurrent(ticket)) return { current: false };
    throw e;
  }
}
