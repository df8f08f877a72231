// The appearance picker: the palette, each with a swatch of its colours in
// the resolved theme, and the theme. Motion is not offered.
import { useId } from "react";
import type { Brand, Theme } from "../appearance.ts";
import { useBrandText } from "../text/react.ts";
import { Segmented } from "./Segmented.tsx";

const brands: readonly Brand[] = ["toffee", "cocoa", "forest"];
const themes: readonly Theme[] = ["system", "light", "dark"];

export interface AppearancePickerProps {
  brand: Brand;
  theme: Theme;
  onChange: (change: { brand?: Brand; theme?: Theme }) => void;
}

export function AppearancePicker({ brand, theme, onChange }: AppearancePickerProps) {
  const t = useBrandText();
  const id = useId();
  const paletteLabel = `${id}-palette`;
  const themeLabel = `${id}-theme`;
  return (
    <section className="vek-appearance" aria-labelledby={id}>
      <h2 id={id} className="vek-appearance__title">
        {t("appearance.title")}
      </h2>
      <span id={paletteLabel} className="vek-field__label">
        {t("appearance.palette.label")}
      </span>
      <Segmented<Brand>
        labelledBy={paletteLabel}
        value={brand}
        onChange={(b) => onChange({ brand: b })}
        options={brands.map((b) => ({ value: b, label: t(`appearance.palette.${b}`), icon: <span className="vek-swatch" data-swatch={b} /> }))}
      />
      <span id={themeLabel} className="vek-field__label">
        {t("appearance.theme.label")}
      </span>
      <Segmented<Theme>
        labelledBy={themeLabel}
        value={theme}
        onChange={(th) => onChange({ theme: th })}
        options={themes.map((th) => ({ value: th, label: t(`appearance.theme.${th}`) }))}
      />
    </section>
  );
}
