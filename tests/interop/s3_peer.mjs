// The official AWS S3 client as an independent peer of our S3 layer.
//
//   node s3_peer.mjs read <endpoint> <bucket> <key>
//       prints {"body", "contentType", "metadata"} of an object as JSON
//   node s3_peer.mjs write <endpoint> <bucket> <key> <contentType> <metadataJson> <body>
//       stores an object, prints {"ok": true}
//   node s3_peer.mjs bench <endpoint> <bucket> <bytes> <rounds>
//       stores and reads back one object of that size `rounds` times,
//       prints {"put_ms", "get_ms"} per operation
//
// Credentials "testing"/"testing", region us-east-1, path-style addresses.
import { S3Client, GetObjectCommand, PutObjectCommand, HeadObjectCommand } from "@aws-sdk/client-s3";

const [mode, endpoint, bucket, ...rest] = process.argv.slice(2);
const client = new S3Client({
  endpoint: `http://${endpoint}`,
  region: "us-east-1",
  forcePathStyle: true,
  credentials: { accessKeyId: "testing", secretAccessKey: "testing" },
});

async function read(key) {
  const head = await client.send(new HeadObjectCommand({ Bucket: bucket, Key: key }));
  const got = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key }));
  const body = Buffer.from(await got.Body.transformToByteArray());
  return { body: body.toString("latin1"), contentType: head.ContentType, metadata: head.Metadata ?? {} };
}

async function main() {
  if (mode === "read") {
    console.log(JSON.stringify(await read(rest[0])));
  } else if (mode === "write") {
    const [key, contentType, metadata, body] = rest;
    await client.send(new PutObjectCommand({
      Bucket: bucket, Key: key, Body: Buffer.from(body, "latin1"), ContentType: contentType,
      Metadata: JSON.parse(metadata),
    }));
    console.log(JSON.stringify({ ok: true }));
  } else if (mode === "bench") {
    const size = Number(rest[0]);
    const rounds = Number(rest[1]);
    const body = Buffer.alloc(size, 120);
    // One untimed round opens the connection, as ours does.
    await client.send(new PutObjectCommand({ Bucket: bucket, Key: "bench/js", Body: body }));
    let put = 0n;
    let get = 0n;
    for (let i = 0; i < rounds; i++) {
      const t0 = process.hrtime.bigint();
      await client.send(new PutObjectCommand({ Bucket: bucket, Key: "bench/js", Body: body,
                                               ContentType: "application/octet-stream" }));
      const t1 = process.hrtime.bigint();
      const got = await client.send(new GetObjectCommand({ Bucket: bucket, Key: "bench/js" }));
      const bytes = await got.Body.transformToByteArray();
      const t2 = process.hrtime.bigint();
      if (bytes.length !== size) throw new Error(`read ${bytes.length} of ${size} bytes`);
      put += t1 - t0;
      get += t2 - t1;
    }
    console.log(JSON.stringify({ put_ms: Number(put) / 1e6 / rounds, get_ms: Number(get) / 1e6 / rounds }));
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
