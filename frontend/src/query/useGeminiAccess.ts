// Whether a Gemini key is stored (checked again whenever keys change in the
// settings) and the Gemini models that can prepare the query.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import { PROVIDER_KEYS_CHANGED_EVENT } from "../shell/events";
import { useAliveRef } from "../shell/modalDialog";
import { geminiModelIds } from "./sources";

export const DEFAULT_MODEL = "gemini-3.8-flash";

export interface GeminiAccess {
  // null: unknown, or the check failed.
  hasKey: boolean | null;
  keyLoading: boolean;
  checkKey: () => void;
  model: string;
  setModel: (model: string) => void;
  models: string[];
  modelsLoading: boolean;
  refreshModels: () => void;
}

export function useGeminiAccess(api: ApiLike, onError: (message: string) => void): GeminiAccess {
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [keyLoading, setKeyLoading] = useState(true);
  const [model, setModel] = useState(DEFAULT_MODEL);
  const [models, setModels] = useState<string[]>([DEFAULT_MODEL]);
  const [modelsLoading, setModelsLoading] = useState(false);
  const alive = useAliveRef();
  const keyRun = useRef(0);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const checkKey = useCallback(() => {
    const run = ++keyRun.current;
    const current = () => alive.current && run === keyRun.current;
    setKeyLoading(true);
    const check = api.hasProviderKey ? api.hasProviderKey("gemini") : Promise.reject(new Error("has_provider_key"));
    check.then(
      (present) => {
        if (current()) setHasKey(present === true);
      },
      (reason: unknown) => {
        if (!current()) return;
        setHasKey(null);
        onErrorRef.current(errorMessage(reason));
      },
    ).finally(() => {
      if (current()) setKeyLoading(false);
    });
  }, [api]);

  useEffect(() => {
    checkKey();
    window.addEventListener(PROVIDER_KEYS_CHANGED_EVENT, checkKey);
    return () => window.removeEventListener(PROVIDER_KEYS_CHANGED_EVENT, checkKey);
  }, [checkKey]);

  const modelRef = useRef(model);
  modelRef.current = model;
  const refreshModels = useCallback(() => {
    if (!api.analysisModels) return;
    setModelsLoading(true);
    onErrorRef.current("");
    api.analysisModels("gemini").then(
      (entries) => {
        if (!alive.current) return;
        const ids = geminiModelIds(Array.isArray(entries) ? entries : []);
        if (ids.length === 0) return;
        setModels(ids);
        if (!ids.includes(modelRef.current)) setModel(ids[0]);
      },
      (reason: unknown) => {
        if (alive.current) onErrorRef.current(errorMessage(reason));
      },
    ).finally(() => {
      if (alive.current) setModelsLoading(false);
    });
  }, [api]);

  // Every time the key turns out to be there, the list is fetched again.
  useEffect(() => {
    if (hasKey === true) refreshModels();
  }, [hasKey, refreshModels]);

  return { hasKey, keyLoading, checkKey, model, setModel, models, modelsLoading, refreshModels };
}
