#!/usr/bin/env node
// Writes the ML-KEM-768 and ML-DSA-65 test vectors of tests/data/crypto/ with
// an implementation independent of ours (@noble/post-quantum, pure
// JavaScript), so that the C++ tests compare PQClean against it.
//
//   (cd scripts/pqvec && npm ci --ignore-scripts)   # once; dev only
//   node scripts/gen-pq-vectors.mjs                  # rewrite the files
//   node scripts/gen-pq-vectors.mjs --check          # compare with the committed files
//
// Every input is derived from a fixed label, so the output is reproducible.
// Seed conventions, checked against FIPS 203/204 and noble's API:
//   ML-KEM: keygen(d || z), 64 bytes (ML-KEM.KeyGen_internal); encapsulate(ek, m)
//           is ML-KEM.Encaps_internal with the 32-byte m.
//   ML-DSA: keygen(xi), 32 bytes (ML-DSA.KeyGen_internal); sign(msg, sk,
//           {context, extraEntropy: rnd}) is ML-DSA.Sign with M' = 0 || |ctx| || ctx || M
//           and the given 32-byte rnd (extraEntropy false = 32 zero bytes).
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const modules = new URL('./pqvec/node_modules/', import.meta.url);
const { ml_kem768 } = await import(new URL('@noble/post-quantum/ml-kem.js', modules));
const { ml_dsa65 } = await import(new URL('@noble/post-quantum/ml-dsa.js', modules));
const nobleVersion = JSON.parse(
  readFileSync(new URL('@noble/post-quantum/package.json', modules), 'utf8'),
).version;

const hex = (b) => Buffer.from(b).toString('hex');
const sha256 = (b) => createHash('sha256').update(b).digest('hex');
// Fixed pseudo-random bytes for a label.
const bytes = (label, n) =>
  new Uint8Array(createHash('shake256', { outputLength: n }).update(`corvane pq vectors: ${label}`).digest());
const text = (s) => new Uint8Array(Buffer.from(s, 'utf8'));

function check(cond, what) {
  if (!cond) throw new Error(`self-check failed: ${what}`);
}

// Sets coefficient `index` (0..767) of the encapsulation key's t-vector.
function withCoefficient(pk, index, value) {
  const out = Uint8Array.from(pk);
  const i = Math.floor(index / 2) * 3;
  if (index % 2 === 0) {
    out[i] = value & 0xff;
    out[i + 1] = (out[i + 1] & 0xf0) | (value >> 8);
  } else {
    out[i + 1] = (out[i + 1] & 0x0f) | ((value & 0x0f) << 4);
    out[i + 2] = value >> 4;
  }
  return out;
}

function mlkemCases() {
  return ['a', 'b', 'c'].map((name) => {
    const seed = bytes(`ml-kem seed ${name}`, 64);
    const m = bytes(`ml-kem m ${name}`, 32);
    const { publicKey, secretKey } = ml_kem768.keygen(seed);
    const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
    check(hex(ml_kem768.decapsulate(cipherText, secretKey)) === hex(sharedSecret), 'decapsulate');
    // Implicit rejection: a changed ciphertext gives J(z || c'), not an error.
    const tamperedIndex = 100;
    const tampered = Uint8Array.from(cipherText);
    tampered[tamperedIndex] ^= 0x01;
    const ssReject = ml_kem768.decapsulate(tampered, secretKey);
    check(hex(ssReject) !== hex(sharedSecret), 'implicit rejection');
    // noble refuses a key with a coefficient of q, as ours must.
    let refused = false;
    try {
      ml_kem768.encapsulate(withCoefficient(publicKey, 767, 3329), m);
    } catch {
      refused = true;
    }
    check(refused, 'modulus check');
    return {
      name,
      seed: hex(seed),
      pk: hex(publicKey),
      sk_sha256: sha256(secretKey),
      m: hex(m),
      ct: hex(cipherText),
      ss: hex(sharedSecret),
      tampered_index: tamperedIndex,
      ss_reject: hex(ssReject),
    };
  });
}

function mldsaCases() {
  const keys = ['a', 'b'].map((name) => {
    const seed = bytes(`ml-dsa seed ${name}`, 32);
    return { name, seed, ...ml_dsa65.keygen(seed) };
  });
  const plans = [
    { key: 0, msg: new Uint8Array(0), ctx: new Uint8Array(0), rnd: false },
    { key: 0, msg: text('corvane device chain record'), ctx: text('corvane account chain v1'), rnd: 'r1' },
    { key: 1, msg: bytes('ml-dsa long message', 1000), ctx: bytes('ml-dsa long context', 255), rnd: 'r2' },
    { key: 1, msg: text('abc'), ctx: new Uint8Array(0), rnd: false },
  ];
  return plans.map((p, i) => {
    const k = keys[p.key];
    const rnd = p.rnd === false ? new Uint8Array(32) : bytes(`ml-dsa rnd ${p.rnd}`, 32);
    const sig = ml_dsa65.sign(p.msg, k.secretKey, {
      context: p.ctx,
      extraEntropy: p.rnd === false ? false : rnd,
    });
    check(ml_dsa65.verify(sig, p.msg, k.publicKey, { context: p.ctx }), 'verify');
    const other = Uint8Array.from(p.ctx.length ? p.ctx : [0]);
    other[0] ^= 1;
    check(!ml_dsa65.verify(sig, p.msg, k.publicKey, { context: other }), 'context bound');
    return {
      name: `case ${i}`,
      seed: hex(k.seed),
      pk: hex(k.publicKey),
      sk_sha256: sha256(k.secretKey),
      msg: hex(p.msg),
      ctx: hex(p.ctx),
      rnd: hex(rnd),
      sig: hex(sig),
    };
  });
}

const generator = `@noble/post-quantum ${nobleVersion} via scripts/gen-pq-vectors.mjs`;
const files = {
  'mlkem768.json': { generator, cases: mlkemCases() },
  'mldsa65.json': { generator, cases: mldsaCases() },
};

const dir = new URL('../tests/data/crypto/', import.meta.url);
let stale = false;
for (const [name, content] of Object.entries(files)) {
  const out = JSON.stringify(content, null, 2) + '\n';
  const path = new URL(name, dir);
  if (process.argv.includes('--check')) {
    const same = readFileSync(path, 'utf8') === out;
    console.log(`${name}: ${same ? 'matches' : 'DIFFERS'}`);
    stale ||= !same;
  } else {
    writeFileSync(path, out);
    console.log(`wrote tests/data/crypto/${name}`);
  }
}
process.exit(stale ? 1 : 0);
