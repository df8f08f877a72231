// Turns the page build's output folder into the C++ asset table: every file as
// one Brotli stream under its URL path, with its content type, and the CSP
// hash of every script.
//   node tools/asset-table.mjs <dist folder> <output .cpp>
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, extname, join, relative, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { brotliCompressSync, brotliDecompressSync, constants as z } from "node:zlib";

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function fail(message) {
  console.error(`asset table: ${message}`);
  process.exit(1);
}

function listFiles(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name))
    .sort();
}

// The pages live under a policy that refuses inline code, so an inline script,
// style or handler would only fail at run time; refuse it here instead.
export function inlineCode(html) {
  const found = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\bsrc\s*=/i.test(m[1]) || m[2].trim() !== "") found.push("inline script");
  }
  if (/<style[\s>]/i.test(html)) found.push("style element");
  for (const m of html.matchAll(/<[a-z][^>]*>/gi)) {
    const tag = m[0];
    if (/\sstyle\s*=/i.test(tag)) found.push(`style attribute in ${tag}`);
    if (/\son[a-z]+\s*=/i.test(tag)) found.push(`event handler in ${tag}`);
    if (/=\s*["']?\s*javascript:/i.test(tag)) found.push(`javascript: address in ${tag}`);
  }
  return found;
}

function compress(bytes, ext) {
  const stream = brotliCompressSync(bytes, {
    params: {
      [z.BROTLI_PARAM_QUALITY]: z.BROTLI_MAX_QUALITY,
      [z.BROTLI_PARAM_LGWIN]: 22,
      [z.BROTLI_PARAM_MODE]: ext === ".woff2" ? z.BROTLI_MODE_FONT : z.BROTLI_MODE_TEXT,
      [z.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  if (!brotliDecompressSync(stream).equals(bytes)) fail("Brotli round trip changed the bytes");
  return stream;
}

function cString(text) {
  if (!/^[\x20-\x7e]*$/.test(text) || /["\\?]/.test(text)) fail(`unexpected characters in ${JSON.stringify(text)}`);
  return `"${text}"`;
}

function cBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) lines.push(`    ${Array.from(bytes.subarray(i, i + 24)).join(",")},`);
  return lines.join("\n");
}

// The program carries every page in its binary: the build stops when the
// compressed table outgrows this.
const maxStoredBytes = 450 * 1024;

function main([dist, output]) {
  if (!dist || !output) fail("usage: asset-table.mjs <dist folder> <output .cpp>");
  const files = listFiles(dist);
  if (!files.length) fail(`${dist} holds no files`);

  const entries = [];
  const hashes = [];
  let stored = 0;
  let source = 0;
  for (const file of files) {
    const key = "/" + relative(dist, file).split(sep).join("/");
    const ext = extname(file).toLowerCase();
    const type = contentTypes[ext];
    if (!type) fail(`no content type for ${key}`);
    const bytes = readFileSync(file);
    if (ext === ".html") {
      const inline = inlineCode(bytes.toString("utf8"));
      if (inline.length) fail(`${key}: ${inline.join("; ")}`);
    }
    if (ext === ".js") hashes.push(`'sha256-${createHash("sha256").update(bytes).digest("base64")}'`);
    const stream = compress(bytes, ext);
    entries.push({ key, type, stream });
    stored += stream.length;
    source += bytes.length;
  }
  hashes.sort();
  if (stored > maxStoredBytes) fail(`the table stores ${stored} bytes, more than ${maxStoredBytes}`);

  const out = [
    "// Generated from the page build by ui/tools/asset-table.mjs. Do not edit.",
    '#include "context/asset_table.hpp"',
    "",
    "namespace qv::context {",
    "",
    "namespace {",
    "",
  ];
  entries.forEach((e, i) => out.push(`// ${e.key}`, `const unsigned char kAsset${i}[] = {`, cBytes(e.stream), "};", ""));
  out.push("const EmbeddedAsset kAssets[] = {");
  entries.forEach((e, i) => out.push(`    {${cString(e.key)}, ${cString(e.type)}, kAsset${i}},`));
  out.push("};", "");
  if (hashes.length) {
    out.push("const std::string_view kScriptHashes[] = {");
    for (const h of hashes) out.push(`    ${cString(h)},`);
    out.push("};", "");
  }
  out.push(
    "}  // namespace",
    "",
    "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }",
    `std::span<const std::string_view> script_hashes() { return ${hashes.length ? "kScriptHashes" : "{}"}; }`,
    "",
    "}  // namespace qv::context",
    "",
  );
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(output, out.join("\n"));
  console.log(`asset table: ${entries.length} files, ${stored} bytes stored for ${source} bytes`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) main(process.argv.slice(2));
