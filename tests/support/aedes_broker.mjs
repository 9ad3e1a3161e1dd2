// An MQTT 3.1.1-only broker for the publishing tests: Aedes (from npm,
// installed by scripts/install-deps) on 127.0.0.1:PORT, in memory only.
// Started by tests/support/aedes_broker.h; prints "listening" once it takes
// connections.
//   node aedes_broker.mjs AEDES_FOLDER PORT
import net from 'node:net';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, port] = process.argv.slice(2);
const { Aedes } = await import(pathToFileURL(path.join(folder, 'node_modules', 'aedes', 'aedes.js')).href);
const broker = await Aedes.createBroker();
const server = net.createServer(broker.handle);
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
process.on('SIGTERM', () => process.exit(0));
