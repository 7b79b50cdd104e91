'use strict';
// Serves one generated package from the player tests' server for benchmarks/daemon_wine.sh:
// prints its address, then serves until stdin closes.
const crypto = require('node:crypto');
const { GameServer } = require('../tests/player/server.js');

(async () => {
  const mib = Number(process.argv[2] || 500);
  const server = new GameServer();
  server.setFile('game.zip', crypto.randomBytes(mib * 1024 * 1024));
  await server.start();
  console.log(server.url('game.zip'));
  process.stdin.resume();
  process.stdin.on('end', () => server.stop().then(() => process.exit(0)));
})();
