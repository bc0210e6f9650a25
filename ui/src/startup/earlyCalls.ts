// Asked for as soon as the page's script runs, before React's own modules
// are evaluated and the first render is done: the answer travels meanwhile,
// and the store's first restore uses it instead of asking again.
import { invoke } from "../ipc/bridge";

export const savedConnectionsAnswer: Promise<unknown> = invoke("load_connections");
// A failure is the restore's to handle; until then it is not an unhandled one.
savedConnectionsAnswer.catch(() => undefined);
