// Base64 of one chunk, taken from the chunk read as a data URL: the web
// view's own encoder, without building a binary string in script.
export function encodeChunk(chunk: Uint8Array): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = reader.result as string;
      resolve(url.substring(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(new Blob([chunk as Uint8Array<ArrayBuffer>]));
  });
}

// The back end knows the file at 1-based position n as "file<n>".
export function fileKey(index: number): string {
  return `file${index + 1}`;
}
