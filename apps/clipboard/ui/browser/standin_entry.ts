// Bundled on its own by the browser checks and injected before the page's script, in place of the program.
import { createStandIn, sampleEntries } from '../src/bridge/standin';

(globalThis as unknown as { BwStandIn: unknown }).BwStandIn = { createStandIn, sampleEntries };
