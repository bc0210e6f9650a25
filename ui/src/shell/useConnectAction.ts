import { useCallback, useState } from "react";
import type { ConnectionConfig } from "../model/types";

export interface ConnectAction {
  connectingIds: ReadonlySet<string>;
  connectError: string | null;
  connect: (record: ConnectionConfig) => Promise<void>;
  dismissConnectError: () => void;
}

// The connection manager's Connect: the shell holds it because its failure
// shows in the sidebar's banner, which outlives the manager. Several records
// may connect at once; each keeps its spinner until its own attempt ends.
export function useConnectAction(connectToDb: (record: ConnectionConfig) => Promise<unknown>): ConnectAction {
  const [connectingIds, setConnectingIds] = useState<ReadonlySet<string>>(() => new Set());
  const [connectError, setConnectError] = useState<string | null>(null);

  const connect = useCallback(
    async (record: ConnectionConfig) => {
      setConnectingIds((ids) => new Set(ids).add(record.id));
      setConnectError(null);
      try {
        await connectToDb(record);
      } catch (e) {
        setConnectError(String(e));
      } finally {
        setConnectingIds((ids) => {
          const next = new Set(ids);
          next.delete(record.id);
          return next;
        });
      }
    },
    [connectToDb],
  );

  const dismissConnectError = useCallback(() => setConnectError(null), []);
  return { connectingIds, connectError, connect, dismissConnectError };
}
